/*
 * Simulates a window system in memory. The thread inside run() acts as the main thread: it takes
 * posted tasks one at a time until a quit code is set, then drops the rest. Operations on a window
 * check for an injected failure, then for an open window, and those that change its record add a
 * log line. One mutex guards the queue, windows, failures and log; it is released before tasks,
 * handlers or the host are called, so these may call back in. start() must come before run() for
 * the host to hear anything.
 */
#include <window_shell/testing.h>

#include <window_shell/error_texts.h>

#include <cstdio>
#include <future>
#include <variant>

namespace window_shell::testing {

namespace {

// The names serve both as keys for fail() and as the first word of a log line, so a changed name
// affects both.
std::string_view op_name(WindowOp op)
{
    switch (op) {
    case WindowOp::Show: return "show";
    case WindowOp::Focus: return "focus";
    case WindowOp::Close: return "close";
    case WindowOp::Maximize: return "maximize";
    case WindowOp::Unmaximize: return "unmaximize";
    case WindowOp::FullscreenOn: return "fullscreen_on";
    case WindowOp::FullscreenOff: return "fullscreen_off";
    case WindowOp::DecorationsOn: return "decorations_on";
    case WindowOp::DecorationsOff: return "decorations_off";
    case WindowOp::Center: return "center";
    }
    return "unknown";
}

std::string size_text(double value)
{
    // %g drops trailing zeros and keeps six significant digits: 800.0 gives "800", 1234567 gives
    // "1.23457e+06".
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string first_url(const WindowAddress& address)
{
    if (auto* external = std::get_if<ExternalUrl>(&address))
        return external->href;
    // An address that is not external is taken to be a LocalPage; std::get would throw for
    // anything else.
    return local_page_url(std::get<LocalPage>(address).path);
}

} // namespace

std::string local_page_url(std::string_view path)
{
    // The path goes after the slash as given, so it is expected without a leading one:
    // "index.html" ends in "localhost/index.html".
    return std::string(local_scheme) + "://localhost/" + std::string(path);
}

void TestWebView::add_navigation_completed_handler(std::function<void(WebView&, const NavigationCompleted&)> handler)
{
    m_handlers.push_back(std::move(handler));
}

void TestWebView::fire_navigation_completed(const NavigationCompleted& navigation)
{
    // Loops over a copy, since a handler may add another and growing the vector would invalidate
    // the iteration. A handler added this way is first called at the next navigation.
    auto handlers = m_handlers;
    for (auto& handler : handlers)
        handler(*this, navigation);
}

// The creating thread counts as the main one until run() names its own, so test actions taken
// before the loop starts run directly.
TestBackend::TestBackend() : m_main_thread(std::this_thread::get_id()) {}

TestBackend::~TestBackend() = default;

void TestBackend::fail(std::string operation, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_failures[std::move(operation)] = std::move(text);
}

void TestBackend::clear_failure(std::string_view operation)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_failures.find(operation); found != m_failures.end())
        m_failures.erase(found);
}

// Locks the mutex itself, so callers must not hold it. The text is copied out because another
// thread may clear the failure right after.
std::optional<std::string> TestBackend::injected_failure(std::string_view operation) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_failures.find(operation);
    if (found == m_failures.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> TestBackend::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void TestBackend::clear_log()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void TestBackend::record(std::string line)
{
    // The mutex is not recursive, so operations close their own locked block before they log.
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(line));
}

std::optional<WindowRecord> TestBackend::window(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return std::nullopt;
    return found->second.record;
}

std::vector<std::string> TestBackend::labels() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> open;
    for (const auto& label : m_order) {
        // The find always succeeds: labels enter both containers under one lock, and closed
        // windows stay in the map.
        if (!m_windows.find(label)->second.record.closed)
            open.push_back(label);
    }
    return open;
}

void TestBackend::on_main(std::move_only_function<void()> action)
{
    // Posting and waiting on the main thread would block the very thread that has to run the
    // action.
    if (is_main_thread()) {
        action();
        return;
    }
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(action));
    auto done = task->get_future();
    // Once the loop has ended, post() refuses and the action is skipped without a wait.
    if (post([task] { (*task)(); }))
        done.wait();
}

void TestBackend::set_url(std::string_view label, std::string url)
{
    on_main([this, label = std::string(label), url = std::move(url)]() mutable {
        std::lock_guard lock(m_mutex);
        if (auto found = m_windows.find(label); found != m_windows.end())
            found->second.record.url = std::move(url);
    });
}

void TestBackend::fire_window_event(std::string_view label, const WindowEvent& event)
{
    on_main([this, label = std::string(label), event] {
        // Before start() there is no host, and the event is dropped.
        if (m_host)
            m_host->window_event(label, event);
    });
}

void TestBackend::fire_navigation_completed(std::string_view label, const NavigationCompleted& navigation)
{
    with_webview(label, [&navigation](TestWebView& webview) { webview.fire_navigation_completed(navigation); });
}

void TestBackend::end_web_process(std::string_view label)
{
    on_main([this, label = std::string(label)] {
        std::string url;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_windows.find(label);
            if (found == m_windows.end() || found->second.record.closed)
                return;
            auto& record = found->second.record;
            // Without a restart address the current one is kept, for example the address a
            // navigate() left there.
            if (record.spec.restart_address)
                record.url = first_url(*record.spec.restart_address);
            url = record.url;
        }
        // The local reference named record ended with the block above, so this calls the method,
        // which needs the mutex free.
        record("reload " + label + " " + url);
    });
}

void TestBackend::with_webview(std::string_view label, const std::function<void(TestWebView&)>& inspect)
{
    // Holding inspect by reference works because on_main() waits for the action it posted.
    on_main([this, label = std::string(label), &inspect] {
        TestWebView* webview = nullptr;
        {
            std::lock_guard lock(m_mutex);
            // A closed window still has its web view and is found here, unlike in webview(), which
            // refuses it.
            if (auto found = m_windows.find(label); found != m_windows.end())
                webview = found->second.webview.get();
        }
        if (webview)
            inspect(*webview);
    });
}

void TestBackend::send_bridge_message(BridgeMessage message)
{
    // Kept apart, so a loop that is gone can still answer the page.
    auto respond = std::make_shared<std::move_only_function<void(const Reply&)>>(std::move(message.respond));
    // The callback can only be moved, so sharing it lets both the message and the refusal below
    // reach it.
    message.respond = [respond](const Reply& reply) { (*respond)(reply); };
    auto deliver = [this, message = std::move(message)]() mutable {
        if (m_host)
            m_host->bridge_message(std::move(message));
    };
    // On the main thread the host is called before this returns; from elsewhere the message is
    // queued, and a refused one is answered with an error here.
    if (is_main_thread())
        deliver();
    else if (!post(std::move(deliver)))
        (*respond)(Reply(std::unexpect, std::string(loop_ended_text)));
}

void TestBackend::stop(int code)
{
    {
        std::lock_guard lock(m_mutex);
        // The first code wins: after quit(3), a later stop(0) changes nothing and run() returns 3.
        if (m_gone || m_quit_code)
            return;
        m_quit_code = code;
    }
    m_wake.notify_all();
}

std::size_t TestBackend::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

bool TestBackend::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

Result<> TestBackend::start(BackendHost& host, const AppContext&)
{
    if (auto text = injected_failure("start"))
        return failure(*text);
    // Only the address is kept, so the host must stay alive while the backend uses it.
    m_host = &host;
    return {};
}

int TestBackend::run()
{
    {
        std::lock_guard lock(m_mutex);
        // From here on is_main_thread() is true for this thread, and actions from the creating
        // thread are posted if it is a different one.
        m_main_thread = std::this_thread::get_id();
        m_running = true;
    }
    // Called unlocked and before the first task is taken, so the host may post work from here.
    if (m_host)
        m_host->backend_ready();
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_quit_code || !m_tasks.empty(); });
        // Tested before the queue, so tasks still waiting when stop() is called are not run.
        if (m_quit_code)
            break;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Destroys the captures while unlocked; a destructor among them that posts would otherwise
        // lock the mutex twice.
        task = nullptr;
        lock.lock();
    }
    // Like a real loop: once it is gone, nothing posted runs any more.
    m_gone = true;
    m_running = false;
    // Moved out under the lock but destroyed after it, again for the captures' sake. m_gone is set
    // by then, so whatever they post is refused.
    auto dropped = std::move(m_tasks);
    int code = *m_quit_code;
    lock.unlock();
    dropped.clear();
    return code;
}

bool TestBackend::post(std::move_only_function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        // Tasks posted before run() are accepted and wait for it; only a finished loop refuses
        // them.
        if (m_gone)
            return false;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
    return true;
}

bool TestBackend::is_main_thread() const
{
    // Locked because run() may change m_main_thread while another thread asks.
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_main_thread;
}

void TestBackend::quit(int code)
{
    stop(code);
}

// The injected failure comes first, so it shows even for an unknown label. The pointer outlives
// the lock because map nodes do not move and entries are not erased; callers lock again before
// they touch the record.
Result<TestBackend::Entry*> TestBackend::open_entry(std::string_view operation, std::string_view label)
{
    if (auto text = injected_failure(operation))
        return failure(*text);
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    if (found == m_windows.end() || found->second.record.closed)
        return failure(no_window_text(label));
    return &found->second;
}

Result<> TestBackend::create_window(const WindowSpec& spec)
{
    if (auto text = injected_failure("create_window"))
        return failure(*text);
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(spec.label);
        // Only an open window blocks its label; a closed one's may be used again.
        if (found != m_windows.end() && !found->second.record.closed)
            return failure(window_exists_text(spec.label));
        Entry entry;
        entry.record.spec = spec;
        entry.record.url = first_url(spec.address);
        entry.record.focused = spec.focused;
        entry.record.inner_size = spec.inner_size;
        entry.webview = std::make_unique<TestWebView>();
        // Reusing a label replaces the whole entry, which also destroys the old web view and its
        // handlers.
        if (found != m_windows.end())
            found->second = std::move(entry);
        else
            m_windows.emplace(spec.label, std::move(entry));
        // Moves a reused label to the end, so labels() follows the latest creation and lists no
        // window twice.
        std::erase(m_order, spec.label);
        m_order.push_back(spec.label);
    }
    record("create " + spec.label);
    return {};
}

Result<> TestBackend::window_op(std::string_view label, WindowOp op)
{
    auto entry = open_entry(op_name(op), label);
    if (!entry)
        return failure(entry.error());
    {
        std::lock_guard lock(m_mutex);
        auto& window = (*entry)->record;
        switch (op) {
        case WindowOp::Show: window.visible = true; break;
        case WindowOp::Focus:
            // At most one window has the focus. The loop clears this window too, so its flag is
            // set afterwards.
            for (auto& [other_label, other] : m_windows)
                other.record.focused = false;
            window.focused = true;
            break;
        case WindowOp::Close: window.closed = true; break;
        case WindowOp::Maximize: window.maximized = true; break;
        case WindowOp::Unmaximize: window.maximized = false; break;
        case WindowOp::FullscreenOn: window.fullscreen = true; break;
        case WindowOp::FullscreenOff: window.fullscreen = false; break;
        case WindowOp::DecorationsOn: window.decorated = true; break;
        case WindowOp::DecorationsOff: window.decorated = false; break;
        case WindowOp::Center: window.centred = true; break;
        }
    }
    // Logged before the host hears of a close, so its handlers already find the line.
    record(std::string(op_name(op)) + " " + std::string(label));
    // A real window reports its end once it is closed.
    if (op == WindowOp::Close && m_host)
        m_host->window_event(label, WindowEvent { .kind = WindowEvent::Kind::Destroyed });
    return {};
}

Result<> TestBackend::set_inner_size(std::string_view label, LogicalSize size)
{
    auto entry = open_entry("set_inner_size", label);
    if (!entry)
        return failure(entry.error());
    {
        // A new size also clears the centred mark, so resizing after centring leaves it false.
        std::lock_guard lock(m_mutex);
        (*entry)->record.inner_size = size;
        (*entry)->record.centred = false;
    }
    record("set_inner_size " + std::string(label) + " " + size_text(size.width) + "x" + size_text(size.height));
    return {};
}

// Can be made to fail like the others, but as a mere read it leaves no log line; the same goes for
// webview().
Result<std::string> TestBackend::url(std::string_view label)
{
    auto entry = open_entry("url", label);
    if (!entry)
        return failure(entry.error());
    std::lock_guard lock(m_mutex);
    return (*entry)->record.url;
}

Result<> TestBackend::navigate(std::string_view label, std::string_view url)
{
    auto entry = open_entry("navigate", label);
    if (!entry)
        return failure(entry.error());
    {
        // Only the address changes; a test reports the end of the navigation itself with
        // fire_navigation_completed().
        std::lock_guard lock(m_mutex);
        (*entry)->record.url = url;
    }
    record("navigate " + std::string(label) + " " + std::string(url));
    return {};
}

Result<> TestBackend::clear_browsing_data(std::string_view label)
{
    auto entry = open_entry("clear_browsing_data", label);
    if (!entry)
        return failure(entry.error());
    {
        std::lock_guard lock(m_mutex);
        ++(*entry)->record.browsing_data_clears;
    }
    record("clear_browsing_data " + std::string(label));
    return {};
}

Result<WebView*> TestBackend::webview(std::string_view label)
{
    auto entry = open_entry("webview", label);
    if (!entry)
        return failure(entry.error());
    // The entry keeps ownership, and the pointer is good until the label is created anew or the
    // backend goes.
    return (*entry)->webview.get();
}

Result<> TestBackend::evaluate_script(std::string_view label, std::string script)
{
    auto entry = open_entry("evaluate_script", label);
    if (!entry)
        return failure(entry.error());
    {
        // The script is stored for the test to look at and is not run.
        std::lock_guard lock(m_mutex);
        (*entry)->record.scripts.push_back(std::move(script));
    }
    record("evaluate_script " + std::string(label));
    return {};
}

} // namespace window_shell::testing
