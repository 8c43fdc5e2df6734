// The real backend under the real shell core: windows under Xvfb, pages in WebKit's own processes,
// and the command bridge from page script to native handlers and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <window_shell/error_texts.h>

#include "shell_test_support.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

// Has to stay longer than the waits inside the tests: one thread waits up to 30 s for a request,
// and the restart test sits through a pause of about 10 s.
constexpr auto deadline = 60s;

// Every test page reports what it saw through this command.
constexpr char report_script[] = R"(<script>
function report(value) { return window.__ZORVA_SHELL__.invoke('report', { value: value }); }
</script>)";

// The report function comes before the body, so scripts in the body can call it while the page is
// still loading.
std::string page(std::string_view body)
{
    return std::string("<!doctype html><meta charset=\"utf-8\">") + report_script + std::string(body);
}

// Adds to what is there instead of replacing it: base_access calls this twice for "report", and
// both entries stay.
void allow(ResolvedAccess& access, std::string key, AccessEntry entry)
{
    access.allowed[std::move(key)].push_back(std::move(entry));
}

// Reports may come from local pages and from the loopback server.
ResolvedAccess base_access()
{
    ResolvedAccess access;
    access.has_app_manifest = true;
    allow(access, "report", local_pages());
    allow(access, "report", remote_pages("http://127.0.0.1:*/*"));
    return access;
}

// Fixture for one or more runs of the application. A test sets m_commands, m_on_report and
// m_on_message, calls run_app, which returns when the application has ended, and then looks at
// what was gathered. Reports pile up over several runs in one test, while m_seen is replaced by
// each run.
class GtkShell : public testing::Test {
protected:
    using ReportHandler = std::function<void(const App&, const Json&)>;
    using Commands = std::function<bool(CommandCall&)>;

    // Builds the application on the real backend, runs it to its end and answers its exit code.
    int run_app(AppContext context, SetupStep setup)
    {
        auto backend = std::make_unique<RecordingBackend>(load_gtk_backend());
        // Copied here, so a test has to set m_on_message before it calls run_app.
        backend->on_message = m_on_message;
        // The builder takes over the backend, and this pointer is how the fixture still reaches
        // it. What tests need afterwards is copied out below, while the application still exists.
        m_backend = backend.get();
        auto built = Builder(std::move(context))
                         .backend(std::move(backend))
                         .command_handler([this](CommandCall& call) { return answer(call); })
                         .setup(std::move(setup))
                         .build();
        if (!built) {
            // The fatal macros cannot be used in a function that returns a value, so the failure
            // is recorded and -1, which no test expects, is returned.
            ADD_FAILURE() << built.error();
            return -1;
        }
        App app = *built;
        Deadline limit(app, deadline);
        int const code = app.run();
        m_seen = m_backend->seen();
        // Events are kept for these two labels alone; a test that gives its windows other labels
        // finds nothing in m_events.
        for (auto const* label : { "main", "second" })
            m_events[label] = m_backend->events(label);
        // Asked once the loop has ended, when nothing is left to run a task, so that a test can
        // check the answer.
        m_post_after_run = m_backend->post([] { });
        return code;
    }

    // The calling documents' origins the backend gave for calls of one command, in call order.
    std::vector<std::string> origins_calling(std::string_view command) const
    {
        std::vector<std::string> origins;
        for (auto const& call : m_seen) {
            // A page can send any text, so the parser is told not to throw. Text that is not JSON
            // gives a discarded value, which is no object and is passed over. Calls that the
            // access check turned down are found here as well.
            auto payload = Json::parse(call.payload, nullptr, false);
            if (payload.is_object() && payload.value("cmd", "") == command)
                origins.push_back(call.document_origin);
        }
        return origins;
    }

    // The command the access tests guard: whoever reaches it is granted.
    static bool grant_secret(CommandCall& call)
    {
        // Returning false says that the handler does not know the command, and the page is then
        // told that it was not found.
        if (call.name() != "secret")
            return false;
        call.resolve("granted");
        return true;
    }

    std::vector<Json> m_reports;
    // Ends the application at the first report unless a test sets its own handler, so a result of
    // 0 from run_app means that the page got as far as reporting.
    ReportHandler m_on_report = [](const App& app, const Json&) { app.exit(0); };
    Commands m_commands = [](CommandCall&) { return false; };
    std::function<void(const SeenCall&)> m_on_message;
    RecordingBackend* m_backend = nullptr;
    std::vector<SeenCall> m_seen;
    std::map<std::string, std::vector<WindowEvent>> m_events;
    // Starts as true so that a test expecting false cannot pass unless run_app came as far as
    // asking.
    bool m_post_after_run = true;

private:
    bool answer(CommandCall& call)
    {
        // Reports are taken out here, before the test's own handler, so m_commands is called for
        // the other commands only.
        if (call.name() != "report")
            return m_commands(call);
        auto value = call.value("value");
        // Two things can be missing: the read can fail, or the argument can be absent. Both are
        // noted as null, so a report always adds exactly one entry.
        Json const reported = value && *value ? **value : Json(nullptr);
        m_reports.push_back(reported);
        // Answered before the test's handler runs, because that handler may end the application or
        // kill the process the page lives in.
        call.resolve(nullptr);
        // The report is already in m_reports, so handlers can decide by its size: with two
        // documents reporting, the second sees 2 and ends the run.
        m_on_report(call.app(), reported);
        return true;
    }
};

SetupStep open_window(WindowSpec spec)
{
    // The step runs later, inside run_app, so it owns its copy of the spec. A window that cannot
    // be created makes the step fail with the window's own error.
    return [spec = std::move(spec)](App& app) -> Result<> {
        auto window = app.create_window(spec);
        if (!window)
            return failure(window.error());
        return {};
    };
}

// The label and size are relied on elsewhere: run_app and several tests look for "main", and the
// resize and centring tests calculate with 480 by 360.
WindowSpec local_window(std::string path = "index.html")
{
    WindowSpec spec;
    spec.label = "main";
    spec.address = LocalPage { std::move(path) };
    spec.title = "Zorva test";
    spec.inner_size = LogicalSize { 480, 360 };
    return spec;
}

WindowSpec external_window(std::string url)
{
    WindowSpec spec = local_window();
    spec.address = ExternalUrl { std::move(url) };
    return spec;
}

TEST_F(GtkShell, LocalPageCallsCommandsAndGetsTheirAnswers)
{
    // The missing argument is passed on as a rejection and not treated as an empty text; the last
    // two calls of the page depend on that.
    m_commands = [](CommandCall& call) {
        if (call.name() != "echo")
            return false;
        auto text = call.text("text");
        if (!text)
            call.reject(text.error());
        else
            call.resolve(Json { { "echoed", *text } });
        return true;
    };
    // Promise.all gives up at the first rejection, so outcome turns both endings into plain values
    // and all four calls can be compared.
    auto const index = page(R"(<script>
const shell = window.__ZORVA_SHELL__;
const outcome = p => p.then(value => ({ value }), error => ({ error }));
Promise.all([
  outcome(shell.invoke('echo', { text: 'héllo "there"' })),
  outcome(shell.invoke('nope', {})),
  outcome(shell.invoke('echo', new Uint8Array([1, 2, 3]))),
  outcome(shell.invoke('echo'))
]).then(results => report({ results, charset: document.characterSet }));
</script>)");
    ResolvedAccess access = base_access();
    allow(access, "echo", local_pages());
    // Allowed, yet without a handler. The page must therefore hear that the command was not found,
    // which is a different answer from being refused.
    allow(access, "nope", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    auto const& results = m_reports[0]["results"];
    EXPECT_EQ(results[0], (Json { { "value", { { "echoed", "héllo \"there\"" } } } }));
    EXPECT_EQ(results[1], (Json { { "error", "Command nope not found" } }));
    // Raw bytes never reach a handler as arguments, and missing arguments are an empty object.
    EXPECT_TRUE(results[2].contains("error")) << results[2];
    EXPECT_TRUE(results[3].contains("error")) << results[3];
    EXPECT_EQ(m_reports[0]["charset"], "UTF-8");
    // Three of the four calls are echoes; the two that were rejected for lack of a text still
    // reached the backend and are counted.
    EXPECT_EQ(origins_calling("echo"), std::vector<std::string>(3, "zorva-app://localhost"));
}

TEST_F(GtkShell, LargeRequestsArriveWhole)
{
    // Past 64 KiB a request travels beside the engine's message instead of in it; either way, and
    // on either side of that size, the handler must get every byte the page sent.
    m_commands = [](CommandCall& call) {
        if (call.name() != "measure")
            return false;
        auto text = call.text("text");
        if (!text)
            call.reject(text.error());
        else
            call.resolve(Json { { "bytes", text->size() }, { "text", *text } });
        return true;
    };
    // request('') measures the JSON around an empty text. A filler of 65536 characters less that
    // length makes a request of exactly 64 KiB, and one character more puts it just past. The
    // filler has no character that JSON escapes, so lengths simply add up. The last request skips
    // invoke and hands the transport a string.
    auto const index = page(R"(<script>
const shell = window.__ZORVA_SHELL__;
const post = window.__zorvaTransport.post;
const request = text => JSON.stringify({ cmd: 'measure', args: { text }, raw: false });
const limit = 64 * 1024;
const filler = length => 'abcdefghijklmnopqrstuvwxyz0123456789+/'.repeat(Math.ceil(length / 38)).slice(0, length);
const texts = {
  small_non_ascii: 'h\u00e9llo \u20ac \ud83d\ude00',
  at_the_limit: filler(limit - request('').length),
  past_the_limit: filler(limit + 1 - request('').length),
  large_ascii: filler(3 << 19),
  large_non_ascii: ('\u00e9\u20ac\ud83d\ude00' + filler(61)).repeat(5000)
};
const sent = Object.entries(texts).map(([name, text]) =>
  shell.invoke('measure', { text }).then(
    value => [name, value.text === text, value.bytes, request(text).length],
    error => [name, 'rejected: ' + error]));
// A request handed to the transport as text instead of bytes.
sent.push(new Promise(resolve => post(request(texts.large_non_ascii), (resolved, answer) =>
  resolve(['posted_text', resolved && JSON.parse(answer).text === texts.large_non_ascii]))));
Promise.all(sent).then(results => report({ results }));
</script>)");
    ResolvedAccess access = base_access();
    allow(access, "measure", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    auto const& results = m_reports[0]["results"];
    // Five texts sent through invoke and one request posted directly.
    ASSERT_EQ(results.size(), 6u) << results;
    // The second element is true, false or a message beginning with "rejected: ", so comparing it
    // with true also catches calls that were refused.
    for (auto const& result : results)
        EXPECT_EQ(result[1], true) << result;
    // The requests on either side of the limit are the sizes they are meant to be.
    EXPECT_EQ(results[1][3], 64 * 1024) << results[1];
    EXPECT_EQ(results[2][3], 64 * 1024 + 1) << results[2];
    // Each of the 5000 repeats holds a two-, a three- and a four-byte character and 61 letters.
    EXPECT_EQ(results[4][2], 5000 * (2 + 3 + 4 + 61)) << results[4];
    EXPECT_EQ(origins_calling("measure"), std::vector<std::string>(6, "zorva-app://localhost"));
}

// The peak resident memory of this process, the UI process, in MiB.
long peak_resident_mib()
{
    // The kernel keeps VmHWM as the highest resident size so far, so one look at the end covers
    // the whole run. It is given in kB: 524288 becomes 512. Without such a line the answer is -1.
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    }
    if (status)
        std::fclose(status);
    return kib < 0 ? -1 : kib / 1024;
}

TEST_F(GtkShell, ARequestPastTheLimitIsRefusedInThePage)
{
    // A hostile page goes past the shell's page script and hands the transport requests of any
    // size. One past the limit is refused there, before it is copied, so the shell never reads it;
    // one of exactly the limit still arrives.
    int handled = 0;
    m_commands = [&](CommandCall& call) {
        if (call.name() != "size")
            return false;
        // Counts the requests that came through; of all those the page attempts, just the one of
        // exactly the limit should.
        ++handled;
        call.resolve("read");
        return true;
    };
    // Ten doublings of 1 MiB make a text of 1 GiB. The wide text has 22369622 characters of three
    // bytes each, 67108866 bytes against a limit of 67108864. The request of exactly the limit is
    // a short JSON text followed by spaces, which JSON allows. In the last call the text alone
    // fills the limit and the JSON around it goes beyond.
    auto const index = page(R"(<script>
const post = window.__zorvaTransport.post;
const limit = 64 * 1024 * 1024;
const attempt = request => {
  try {
    post(request, () => {});
    return 'sent';
  } catch (error) {
    return error.message || String(error);
  }
};
// Text built by joining halves stays unflattened, so a gigabyte of it costs the page little.
let huge = 'x'.repeat(1 << 20);
for (let doubling = 0; doubling < 10; ++doubling) huge = huge + huge;
const outcomes = {
  huge_text: attempt(huge),
  huge_bytes: attempt(new Uint8Array(1 << 30)),
  text_past_limit: attempt(' '.repeat(limit + 1)),
  bytes_past_limit: attempt(new Uint8Array(limit + 1)),
  // Fewer UTF-16 units than the limit, but more UTF-8 bytes.
  wide_text_past_limit: attempt('\u20ac'.repeat(limit / 3 + 1))
};
const head = new TextEncoder().encode('{"cmd":"size","args":{},"raw":false}');
const whole = new Uint8Array(limit);
whole.fill(32);
whole.set(head);
new Promise(resolve => post(whole, (resolved, text) => resolve(resolved ? JSON.parse(text) : 'rejected: ' + text)))
  .then(value => { outcomes.at_the_limit = value; })
  .then(() => window.__ZORVA_SHELL__.invoke('size', { text: 'y'.repeat(limit) }))
  .then(() => 'answered', error => String(error))
  .then(value => { outcomes.through_the_page_script = value; report(outcomes); });
</script>)");
    ResolvedAccess access = base_access();
    allow(access, "size", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    std::string const refused = "The command request is larger than 64 MiB";
    EXPECT_EQ(m_reports[0], (Json { { "huge_text", refused }, { "huge_bytes", refused }, { "text_past_limit", refused },
                                    { "bytes_past_limit", refused }, { "wide_text_past_limit", refused },
                                    { "at_the_limit", "read" }, { "through_the_page_script", refused } }));
    EXPECT_EQ(handled, 1);
    // The backend saw one request, so the others were stopped in the page and not by the access
    // check behind it.
    EXPECT_EQ(origins_calling("size").size(), 1u);
    // One request of the limit is all this process ever held; a gigabyte would show.
    EXPECT_LT(peak_resident_mib(), 768);
}

TEST_F(GtkShell, UnknownLocalPageAnswersNotFound)
{
    // fetch resolves for an error status and rejects only when there is no answer, so the report
    // shows whether the missing page was answered as HTTP would or simply failed.
    auto const index = page(R"(<script>
fetch('missing.html').then(response => report({ status: response.status }), error => report({ error: String(error) }));
</script>)");
    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, base_access()), open_window(local_window())), 0);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Json { { "status", 404 } }));
}

TEST_F(GtkShell, InitScriptRunsBeforeThePageInTheTopFrameOnly)
{
    auto const index = page(R"(<script>
window.__order = (window.__order || []).concat('page');
report({ frame: 'top', order: window.__order, shell: typeof window.__ZORVA_SHELL__,
         shellAtInit: window.__shellAtInit });
</script><iframe src="child.html"></iframe>)");
    auto const child = page(R"(<script>
report({ frame: 'child', order: window.__order === undefined ? null : window.__order,
         shell: typeof window.__ZORVA_SHELL__ });
</script>)");
    // Both documents report, in no fixed order. The run ends with the second report, and the
    // checks tell the two apart by their frame field.
    m_on_report = [this](const App& app, const Json&) {
        if (m_reports.size() == 2)
            app.exit(0);
    };
    auto spec = local_window();
    // The shell's own script comes first, so the window's script can already use it.
    spec.init_script = "window.__order = (window.__order || []).concat('init');"
                       "window.__shellAtInit = typeof window.__ZORVA_SHELL__;";

    ASSERT_EQ(run_app(make_context({ { "/index.html", index }, { "/child.html", child } }, base_access()),
                      open_window(spec)),
              0);

    ASSERT_EQ(m_reports.size(), 2u);
    for (auto const& report : m_reports) {
        if (report["frame"] == "top") {
            // The window's script ran first and then the page's own. In the child the variable was
            // never set, which it reports as null.
            EXPECT_EQ(report["order"], (Json { "init", "page" }));
            EXPECT_EQ(report["shellAtInit"], "object");
        } else
            EXPECT_EQ(report["order"], nullptr);
        // Unlike the window's script, the shell's own script runs in child frames too.
        EXPECT_EQ(report["shell"], "object") << report;
    }
}

TEST_F(GtkShell, FrameOfAnotherOriginSpeaksWithItsOwnOrigin)
{
    // The child comes from the loopback server. It may call report through base_access, so it can
    // tell that the other command was refused.
    LoopbackServer server({ { "/child.html", { page(R"(<script>
window.__ZORVA_SHELL__.invoke('secret', {}).then(
  () => report({ frame: 'child', secret: 'answered' }),
  error => report({ frame: 'child', secret: error }));
</script>)"), {} } } });
    auto const index = page(R"(<script>
window.__ZORVA_SHELL__.invoke('secret', {}).then(
  value => report({ frame: 'top', secret: value }),
  error => report({ frame: 'top', secret: error }));
</script><iframe src=")" + server.url("/child.html") + R"("></iframe>)");
    m_commands = grant_secret;
    m_on_report = [this](const App& app, const Json&) {
        if (m_reports.size() == 2)
            app.exit(0);
    };
    ResolvedAccess access = base_access();
    allow(access, "secret", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 2u);
    for (auto const& report : m_reports) {
        if (report["frame"] == "top")
            EXPECT_EQ(report["secret"], "granted");
        else
            EXPECT_EQ(report["secret"], "Command secret not allowed by ACL");
    }
    auto origins = origins_calling("secret");
    // The two calls come from separate documents and may arrive either way round; sorting puts the
    // http origin before the zorva-app one.
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<std::string> { server.url(""), "zorva-app://localhost" }));
}

// Each document calls through its own transport and tells the top page what it was answered.
std::string probe_script(std::string_view name)
{
    // Uses the transport directly and answers through postMessage, because several of these
    // documents are refused commands and could not report for themselves. In the top page parent
    // is the window itself, so it hears its own message too.
    return "<script>(() => { const name = '" + std::string(name) + R"(';
const tell = outcome => parent.postMessage({ frame: name, outcome }, '*');
const transport = window.__zorvaTransport;
if (!transport) return tell('no transport');
transport.post(JSON.stringify({ cmd: 'probe', args: { frame: name }, raw: false }),
               (resolved, text) => tell(resolved ? JSON.parse(text) : text));
})();</script>)";
}

std::string html_attribute(std::string_view text)
{
    // Enough for a value in double quotes: the quote would end it and the ampersand would start a
    // character reference. Angle brackets may stay.
    std::string escaped;
    for (char c : text)
        escaped += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return escaped;
}

TEST_F(GtkShell, EachDocumentCallsWithTheOriginItWasGiven)
{
    LoopbackServer server({ { "/other.html", { "<!doctype html>" + probe_script("other_origin"), {} } } });
    // A srcdoc frame takes its parent's origin. A sandbox without allow-same-origin gives an
    // opaque origin even to a page of the application itself, and so does a data address; such an
    // origin is written as "null". The checks at the end follow these rules.
    std::string const frames[][2] = {
        { "srcdoc", R"(<iframe srcdoc=")" + html_attribute(probe_script("srcdoc")) + R"("></iframe>)" },
        { "sandboxed", R"(<iframe sandbox="allow-scripts" srcdoc=")" + html_attribute(probe_script("sandboxed")) + R"("></iframe>)" },
        { "sandboxed_same_origin", R"(<iframe sandbox="allow-scripts allow-same-origin" srcdoc=")"
              + html_attribute(probe_script("sandboxed_same_origin")) + R"("></iframe>)" },
        { "sandboxed_page", R"(<iframe sandbox="allow-scripts" src="frame.html"></iframe>)" },
        { "data", R"(<iframe src="data:text/html,)" + html_attribute(probe_script("data")) + R"("></iframe>)" },
        { "other_origin", R"(<iframe src=")" + server.url("/other.html") + R"("></iframe>)" },
    };
    // The page waits for eight outcomes: its own, one from each of the six frames in the table,
    // and that of the empty frame. A document that never answers would keep the report from being
    // sent.
    std::string body = probe_script("top");
    for (auto const& frame : frames)
        body += frame[1];
    // An empty frame runs no script of its own; its window is reached from here.
    body += R"(<iframe id="blank"></iframe><script>
const outcomes = {};
addEventListener('message', event => {
  outcomes[event.data.frame] = event.data.outcome;
  if (Object.keys(outcomes).length === 8) report(outcomes);
});
const blank = document.getElementById('blank').contentWindow;
try {
  blank.__zorvaTransport.post(JSON.stringify({ cmd: 'probe', args: { frame: 'about_blank' }, raw: false }),
    (resolved, text) => postMessage({ frame: 'about_blank', outcome: resolved ? JSON.parse(text) : text }, '*'));
} catch (error) {
  postMessage({ frame: 'about_blank', outcome: 'threw: ' + (error.message || error) }, '*');
}
</script>)";
    m_commands = [](CommandCall& call) {
        if (call.name() != "probe")
            return false;
        call.resolve("admitted");
        return true;
    };
    ResolvedAccess access = base_access();
    allow(access, "probe", local_pages());
    auto const pages = std::map<std::string, std::string> { { "/index.html", page(body) },
                                                           { "/frame.html", "<!doctype html>" + probe_script("sandboxed_page") } };

    ASSERT_EQ(run_app(make_context(pages, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    std::string const refused = "Command probe not allowed by ACL";
    // Admission follows the document's origin and not its place in the window: three frames share
    // the local origin and are admitted, four do not and are refused.
    EXPECT_EQ(m_reports[0], (Json { { "top", "admitted" }, { "srcdoc", "admitted" }, { "about_blank", "admitted" },
                                    { "sandboxed", refused }, { "sandboxed_same_origin", "admitted" },
                                    { "sandboxed_page", refused }, { "data", refused }, { "other_origin", refused } }));
    // Keyed by the name each document put into its arguments, since the order of the calls is not
    // fixed.
    std::map<std::string, std::string> origins;
    for (auto const& call : m_seen) {
        auto payload = Json::parse(call.payload, nullptr, false);
        if (payload.is_object() && payload.value("cmd", "") == "probe")
            origins[payload["args"]["frame"]] = call.document_origin;
    }
    std::string const local = "zorva-app://localhost";
    EXPECT_EQ(origins, (std::map<std::string, std::string> {
                           { "top", local }, { "srcdoc", local }, { "about_blank", local }, { "sandboxed", "null" },
                           { "sandboxed_same_origin", local }, { "sandboxed_page", "null" }, { "data", "null" },
                           { "other_origin", server.url("") } }));
}

TEST_F(GtkShell, TransportKeptFromAReplacedDocumentIsRefused)
{
    // A page keeps the transport of a frame of its own origin, sends that frame to a trusted
    // origin, then calls through what it kept: the call must not carry the trusted address.
    LoopbackServer trusted({ { "/trusted.html", { "<!doctype html><p>trusted</p>", {} } } });
    // The frame's load handler runs twice. The first time, on the blank page, it keeps the
    // transport and sends the frame away; the second time, with the other page in place, it calls
    // through what it kept. Whether kept is set tells the two apart.
    LoopbackServer evil({ { "/evil.html", { page(R"(<body><script>
let kept = null;
const frame = document.createElement('iframe');
frame.onload = () => {
  if (!kept) {
    kept = frame.contentWindow.__zorvaTransport.post;
    frame.src = ')" + trusted.url("/trusted.html", "localhost") + R"(';
    return;
  }
  try {
    kept(JSON.stringify({ cmd: 'secret', args: {}, raw: false }),
         (resolved, text) => report({ stale: resolved ? 'answered' : 'rejected: ' + text }));
  } catch (error) {
    report({ stale: 'threw: ' + (error.message || error) });
  }
};
frame.src = '/blank.html';
document.body.appendChild(frame);
</script>)"), {} } },
                          { "/blank.html", { "<!doctype html><p>blank</p>", {} } } });
    m_commands = grant_secret;
    ResolvedAccess access = base_access();
    allow(access, "secret", remote_pages("http://localhost:*/*"));

    ASSERT_EQ(run_app(make_context({}, std::move(access)), open_window(external_window(evil.url("/evil.html")))), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Json { { "stale", "threw: The calling document has been replaced" } }));
    // The call threw in the page, so there is nothing for the backend to have seen.
    EXPECT_TRUE(origins_calling("secret").empty());
}

TEST_F(GtkShell, ADocumentLeavingForATrustedOriginKeepsItsOwn)
{
    // A page of a refused origin sends itself to a trusted one and goes on calling while the
    // engine already names the trusted address and its own script still runs: each of those calls
    // must carry the refused origin. The trusted page, once there, works as ever. The two origins
    // differ by their port; the trusted page answers late, so the navigation takes a while.
    LoopbackServer trusted({ { "/trusted.html", { page(R"(<script>
window.__ZORVA_SHELL__.invoke('secret', { via: 'trusted' }).then(value => report({ trusted: value }),
                                                                 error => report({ trusted: error }));
</script>)"), {}, 300ms } } });
    // Calls are sent from as many moments of leaving as script can reach: events of the unloading
    // page, a timer, a microtask, and a loop that holds the script for 50 ms after the navigation
    // was asked for. Each names its moment in via, so the checks can sort them.
    LoopbackServer evil({ { "/evil.html", { page(R"(<script>
const post = window.__zorvaTransport.post;
const call = via => {
  try { post(JSON.stringify({ cmd: 'secret', args: { via }, raw: false }), () => {}); } catch (error) {}
};
for (const type of ['pagehide', 'unload', 'beforeunload']) addEventListener(type, () => call(type));
document.addEventListener('visibilitychange', () => call('visibilitychange'));
addEventListener('load', () => {
  location.href = ')" + trusted.url("/trusted.html") + R"(';
  setInterval(() => call('interval'), 0);
  Promise.resolve().then(() => call('microtask'));
  const until = performance.now() + 50;
  while (performance.now() < until) call('loop');
});
</script>)"), {} } } });
    int admitted = 0;
    m_commands = [&](CommandCall& call) {
        bool const granted = grant_secret(call);
        // Counts what was let through. The page that is leaving makes many calls, so exactly one
        // means that the one from the new page alone was admitted.
        admitted += granted;
        return granted;
    };
    ResolvedAccess access = base_access();
    // The pattern holds the server's port, which is what separates it from the page that is
    // leaving.
    allow(access, "secret", remote_pages(trusted.url("/*")));

    ASSERT_EQ(run_app(make_context({}, std::move(access)), open_window(external_window(evil.url("/evil.html")))), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Json { { "trusted", "granted" } }));
    EXPECT_EQ(admitted, 1);
    // A set for each caller, because how often the loop and the timer get to call depends on
    // timing. A second origin for one caller would show as a second element.
    std::map<std::string, std::set<std::string>> origins_by_caller;
    for (auto const& call : m_seen) {
        auto payload = Json::parse(call.payload, nullptr, false);
        if (payload.is_object() && payload.value("cmd", "") == "secret")
            origins_by_caller[payload["args"]["via"]].insert(call.document_origin);
    }
    std::set<std::string> const refused { evil.url("") };
    EXPECT_EQ(origins_by_caller["trusted"], std::set<std::string> { trusted.url("") });
    // The calls made while the navigation was under way did reach the backend.
    for (auto const* via : { "loop", "microtask", "interval", "beforeunload" })
        EXPECT_EQ(origins_by_caller[via], refused) << via;
    // Some of the events may not reach the backend while the page goes away, so they are not
    // required; any that do arrive must carry the refused origin.
    for (auto const& [via, origins] : origins_by_caller) {
        if (via != "trusted") {
            EXPECT_EQ(origins, refused) << via;
        }
    }
}

TEST_F(GtkShell, NavigationCompletedReportsFailureThenTheShownPage)
{
    LoopbackServer server({ { "/ok.html", { page("<script>report({ here: location.href });</script>"), {} } } });
    // Nothing listens on that port, so the first load fails at once and needs no server that
    // misbehaves.
    auto const refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    std::vector<NavigationCompleted> completed;
    auto const retry = server.url("/ok.html");
    auto setup = [&](App& app) -> Result<> {
        auto window = app.create_window(external_window(refused));
        if (!window)
            return failure(window.error());
        return window->with_webview([&](WebView& webview) {
            // With the engine's error page off, what follows the failure is the page that the
            // handler puts there.
            webview.set_builtin_error_page_enabled(false);
            webview.add_navigation_completed_handler([&](WebView& sender, const NavigationCompleted& navigation) {
                completed.push_back(navigation);
                // Only the failure is answered with a page of our own. That page's script then
                // moves on to the address that works, which makes further navigations that
                // succeed.
                if (!navigation.is_success)
                    sender.navigate_to_string("<!doctype html><p>offline</p><script>location.replace('" + retry
                                              + "');</script>");
            });
        });
    };
    // The outer optional tells whether the address was asked for at all, the inner result whether
    // the shell could give it; both are checked before the comparison.
    std::optional<Result<std::string>> url;
    m_on_report = [&](const App& app, const Json&) {
        url = app.get_window("main")->url();
        app.exit(0);
    };

    ASSERT_EQ(run_app(make_context({}, base_access()), std::move(setup)), 0);

    // At least two, because the report from the last page can end the application before that
    // page's own completion is told.
    ASSERT_GE(completed.size(), 2u);
    EXPECT_FALSE(completed[0].is_success);
    // The status for a refused connection; the test of the engine's own error page expects the
    // same number.
    EXPECT_EQ(completed[0].web_error_status, 12);
    // The page shown in place of the failure is a navigation that succeeds, and so is its retry.
    EXPECT_TRUE(completed[1].is_success);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Json { { "here", retry } }));
    ASSERT_TRUE(url && *url);
    EXPECT_EQ(**url, retry);
}

TEST_F(GtkShell, EmittedEventReachesThePageListener)
{
    // The page sends ready only after listen has resolved. Were the event emitted any earlier,
    // there might be no listener yet and nothing would ever report.
    auto const index = page(R"(<script>
window.__ZORVA_SHELL__.listen('ping', event => report(event))
  .then(() => window.__ZORVA_SHELL__.invoke('ready', {}));
</script>)");
    m_commands = [](CommandCall& call) {
        if (call.name() != "ready")
            return false;
        auto emitted = call.app().emit("ping", Json { { "n", 1 } });
        if (emitted)
            call.resolve(nullptr);
        else
            call.reject(emitted.error());
        return true;
    };
    ResolvedAccess access = base_access();
    allow(access, "ready", local_pages());
    // Listening is itself a command to the shell and needs an entry of its own, or the page's
    // listen call is refused.
    allow(access, "plugin:event|listen", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (Json { { "event", "ping" }, { "payload", { { "n", 1 } } } }));
}

TEST_F(GtkShell, WindowIsResizedAndClosed)
{
    // The page reports its size once at the start and again on each resize, and these reports
    // drive the test: the first size leads to the resize, the second to the close.
    auto const index = page(R"(<script>
const size = () => report({ width: window.innerWidth, height: window.innerHeight });
window.addEventListener('resize', size);
size();
</script>)");
    std::optional<Result<std::string>> url_after_close;
    m_on_report = [&](const App& app, const Json& size) {
        auto window = app.get_window("main");
        if (!window)
            return;
        // Sizes other than the two expected ones are passed over, because a window may go through
        // others on its way.
        if (size == Json { { "width", 480 }, { "height", 360 } }) {
            EXPECT_TRUE(window->set_inner_size({ 520, 400 }));
            return;
        }
        if (size == Json { { "width", 520 }, { "height", 400 } }) {
            // The application ends on Destroyed and not when close returns, so the run finishes
            // only if the window really goes away.
            EXPECT_TRUE(window->on_window_event([app, window](const WindowEvent& event) {
                if (event.kind == WindowEvent::Kind::Destroyed)
                    app.exit(0);
            }));
            EXPECT_TRUE(window->close());
        }
    };

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, base_access()), open_window(local_window())), 0);

    ASSERT_GE(m_reports.size(), 2u);
    EXPECT_EQ(m_reports.front(), (Json { { "width", 480 }, { "height", 360 } }));
    EXPECT_EQ(m_reports.back(), (Json { { "width", 520 }, { "height", 400 } }));
}

// Asked past the core, the backend's own record of windows answers in the shell's words.
TEST_F(GtkShell, BackendAnswersWithTheShellsTexts)
{
    std::optional<Result<>> again;
    std::optional<Result<>> missing;
    SetupStep setup = [&](App& app) -> Result<> {
        if (auto window = app.create_window(local_window()); !window)
            return failure(window.error());
        // The label "main" is already taken by the window created a moment ago through the
        // application.
        again = m_backend->create_window(local_window());
        // No window has this label, so the backend has to refuse without help from the core.
        missing = m_backend->navigate("nowhere", "about:blank");
        app.exit(0);
        return {};
    };

    ASSERT_EQ(run_app(make_context({ { "/index.html", page("") } }, base_access()), std::move(setup)), 0);

    ASSERT_TRUE(again && missing);
    // Compares the whole result, so the text must be exactly the one that the shared text
    // functions build.
    EXPECT_EQ(*again, Result<>(std::unexpect, window_exists_text("main")));
    EXPECT_EQ(*missing, Result<>(std::unexpect, no_window_text("nowhere")));
}

TEST_F(GtkShell, ClearingBrowsingDataRemovesStoredData)
{
    // The page reads the value before it writes it, so each load tells what the one before left
    // behind: nothing, then "v", then nothing again after the clearing.
    LoopbackServer server({ { "/store.html", { page(R"(<script>
const before = localStorage.getItem('k');
localStorage.setItem('k', 'v');
report({ before });
</script>)"), {} } } });
    auto const store = server.url("/store.html");
    m_on_report = [&](const App& app, const Json&) {
        auto window = app.get_window("main");
        if (m_reports.size() == 1) {
            EXPECT_TRUE(window->navigate(store));
        } else if (m_reports.size() == 2) {
            // The next load is asked for straight after the clearing, without waiting, so the data
            // must be gone by the time that page runs.
            EXPECT_TRUE(window->clear_all_browsing_data());
            EXPECT_TRUE(window->navigate(store));
        } else {
            app.exit(0);
        }
    };

    ASSERT_EQ(run_app(make_context({}, base_access()), open_window(external_window(store))), 0);

    ASSERT_EQ(m_reports.size(), 3u);
    EXPECT_EQ(m_reports[0], (Json { { "before", nullptr } }));
    // Kept across loads until cleared: otherwise the last load would prove nothing.
    EXPECT_EQ(m_reports[1], (Json { { "before", "v" } }));
    EXPECT_EQ(m_reports[2], (Json { { "before", nullptr } }));
}

TEST_F(GtkShell, ExitFromAPostedTaskEndsTheLoopWithItsCode)
{
    // Declared outside the setup step, since it is started there and joined by the posted task.
    // The thread keeps its own copy of the application handle.
    std::thread poster;
    auto setup = [&](App& app) -> Result<> {
        poster = std::thread([app, &poster] {
            // The task waits for this thread, so its handle on the application is gone before the
            // application itself ends on the main thread.
            auto posted = app.post([app, &poster] {
                // Works because post returns without waiting for its task. If it waited, the
                // thread and the main loop would hold each other up for good.
                poster.join();
                app.exit(7);
            });
            EXPECT_TRUE(posted);
        });
        return {};
    };
    EXPECT_EQ(run_app(make_context({}, base_access()), std::move(setup)), 7);
    // Joined, which shows that the task itself ran and that the exit code did not come from
    // elsewhere.
    EXPECT_FALSE(poster.joinable());
    // Once the loop is over the backend must turn a task away instead of accepting one that never
    // runs.
    EXPECT_FALSE(m_post_after_run);
}

} // namespace

namespace {

TEST_F(GtkShell, EnginesOwnErrorPageIsPartOfTheFailure)
{
    LoopbackServer server({ { "/ok.html", { "<!doctype html><p>ok</p>", {} } } });
    auto const refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    auto spec = external_window(refused);
    // The engine's page says when it is up, and then once more: by the time that second call
    // arrives, the engine has told everything about that page's load. Its document has an opaque
    // origin, so neither call is admitted, but both reach the backend.
    spec.init_script = "if (location.href === 'about:blank') addEventListener('load', () => "
                       "window.__ZORVA_SHELL__.invoke('report', { value: 'error page' })"
                       ".catch(() => window.__ZORVA_SHELL__.invoke('report', { value: 'settled' })));";
    std::vector<NavigationCompleted> completed;
    // m_on_message is given the call and nothing else, so the setup step leaves the application
    // here for it.
    std::optional<App> running;
    bool settled = false;
    auto setup = [&](App& app) -> Result<> {
        running = app;
        auto window = app.create_window(spec);
        if (!window)
            return failure(window.error());
        return window->with_webview([&, app](WebView& webview) {
            webview.add_navigation_completed_handler([&, app](WebView&, const NavigationCompleted& navigation) {
                completed.push_back(navigation);
                // Waits for a success after the second call from the error page. Had the engine's
                // page been reported as a navigation of its own, it would be in the list and the
                // count of two would not hold.
                if (settled && navigation.is_success)
                    app.exit(0);
            });
        });
    };
    m_on_message = [&](const SeenCall& call) {
        // Sees each call to the backend, including those that are refused afterwards; the first of
        // the two is passed over here.
        if (call.payload.find("settled") == std::string::npos)
            return;
        settled = true;
        // Posted, so the call is answered before the window leaves the page.
        auto app = *running;
        app.runtime().spawn([app, url = server.url("/ok.html")] { EXPECT_TRUE(app.get_window("main")->navigate(url)); });
    };
    // The engine's page is a document at about:blank shown under the failed address.
    ResolvedAccess access = base_access();

    ASSERT_EQ(run_app(make_context({}, std::move(access)), std::move(setup)), 0);

    EXPECT_TRUE(m_reports.empty()) << "the engine's own page is refused every command";
    // Both calls reached the backend with an opaque origin, although the window shows the address
    // that failed.
    EXPECT_EQ(origins_calling("report"), (std::vector<std::string> { "null", "null" }));
    // One for the failed address and one for the page opened afterwards; the error page adds none.
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_FALSE(completed[0].is_success);
    EXPECT_EQ(completed[0].web_error_status, 12);
    EXPECT_TRUE(completed[1].is_success);
}

TEST_F(GtkShell, RefusedCertificateReportsItsReason)
{
    // Each refusal is the first load of a window of its own: a load that follows a refused one is
    // at times reported by the network stack as merely cancelled, its certificate never named.
    UntrustedTlsServer misnamed("DNS:localhost");
    UntrustedTlsServer named("IP:127.0.0.1");
    ASSERT_TRUE(misnamed.running());
    ASSERT_TRUE(named.running());
    std::map<std::string, std::vector<NavigationCompleted>> completed;
    auto setup = [&](App& app) -> Result<> {
        for (auto const& [label, url] : { std::pair { "misnamed", misnamed.url() }, std::pair { "named", named.url() } }) {
            auto spec = external_window(url);
            spec.label = label;
            auto window = app.create_window(spec);
            if (!window)
                return failure(window.error());
            // The label is copied into a string of its own, because the handler runs long after
            // this loop and its variables are gone.
            auto installed = window->with_webview([&, app, label = std::string(label)](WebView& webview) {
                webview.set_builtin_error_page_enabled(false);
                webview.add_navigation_completed_handler([&, app, label](WebView&, const NavigationCompleted& navigation) {
                    completed[label].push_back(navigation);
                    // Counts labels and not completions: a window adds its label with its first
                    // completion, so the run ends when both have been heard from, in either order.
                    if (completed.size() == 2)
                        app.exit(0);
                });
            });
            if (!installed)
                return installed;
        }
        return {};
    };

    ASSERT_EQ(run_app(make_context({}, base_access()), std::move(setup)), 0);

    // Exactly one, so a refused load is neither reported twice nor tried again during the run.
    ASSERT_EQ(completed["misnamed"].size(), 1u);
    EXPECT_FALSE(completed["misnamed"][0].is_success);
    EXPECT_EQ(completed["misnamed"][0].web_error_status, 1);
    ASSERT_EQ(completed["named"].size(), 1u);
    EXPECT_FALSE(completed["named"][0].is_success);
    EXPECT_EQ(completed["named"][0].web_error_status, 5);
}

TEST_F(GtkShell, AnswerForAFrameThatIsGoneIsDropped)
{
    // The frame that asked is removed while its call is pending; its answer must find nothing to
    // settle, and the page around it must go on working.
    auto const index = page(R"(<body><iframe id="f" src="child.html"></iframe><script>
window.__ZORVA_SHELL__.listen('remove-frame', () => {
  document.getElementById('f').remove();
  window.__ZORVA_SHELL__.invoke('frame-removed', {}).then(() => report('top still works'));
});
</script>)");
    auto const child = page(R"(<script>
window.__ZORVA_SHELL__.invoke('slow', {}).then(() => report('child answered'));
</script>)");
    std::optional<CommandCall> pending;
    m_commands = [&](CommandCall& call) {
        if (call.name() == "slow") {
            auto emitted = call.app().emit("remove-frame", nullptr);
            EXPECT_TRUE(emitted);
            // Keeps the call beyond the handler. Returning true without an answer leaves the
            // page's promise open until someone resolves the stored call.
            pending.emplace(std::move(call));
            return true;
        }
        if (call.name() == "frame-removed") {
            // Answered first, so its answer reaches the web process before this call's does.
            pending->resolve("late");
            call.resolve(nullptr);
            return true;
        }
        return false;
    };
    ResolvedAccess access = base_access();
    allow(access, "slow", local_pages());
    allow(access, "frame-removed", local_pages());
    allow(access, "plugin:event|listen", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index }, { "/child.html", child } }, std::move(access)),
                      open_window(local_window())),
              0);

    // A single report: "child answered" would appear here if the late answer had still found its
    // frame.
    EXPECT_EQ(m_reports, (std::vector<Json> { "top still works" }));
}

TEST_F(GtkShell, AnswerAfterItsWindowClosedIsHarmless)
{
    auto const index = page("<script>window.__ZORVA_SHELL__.invoke('slow', {});</script>");
    std::optional<CommandCall> pending;
    m_commands = [&](CommandCall& call) {
        if (call.name() != "slow")
            return false;
        // Taken before the call is moved into pending below, since the moved-from object should
        // not be asked for its window.
        auto window = call.window();
        EXPECT_TRUE(window);
        EXPECT_TRUE(window->on_window_event([&, app = call.app()](const WindowEvent& event) {
            if (event.kind != WindowEvent::Kind::Destroyed)
                return;
            // From another thread, as an asynchronous command would answer.
            std::thread([&] { pending->resolve("late"); }).join();
            EXPECT_TRUE(app.post([app] { app.exit(0); }));
        }));
        // Stored before the window is closed, because the handler for Destroyed answers through
        // pending.
        pending.emplace(std::move(call));
        EXPECT_TRUE(window->close());
        return true;
    };
    ResolvedAccess access = base_access();
    allow(access, "slow", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);
    // The call counts as answered although no page was left to receive it.
    EXPECT_TRUE(pending->answered());
}

TEST_F(GtkShell, FocusChangesAreReported)
{
    // The first window gets the focus when it opens and loses it to a second one.
    auto const index = page("<script>report('shown');</script>");
    // Runs once, since the second page has no script that reports. The run is then ended by the
    // loss of focus and not by a report.
    m_on_report = [](const App& app, const Json&) {
        WindowSpec second = local_window("other.html");
        second.label = "second";
        EXPECT_TRUE(app.create_window(second));
    };
    auto setup = [&](App& app) -> Result<> {
        auto window = app.create_window(local_window());
        if (!window)
            return failure(window.error());
        return window->on_window_event([app](const WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::FocusChanged && !event.focused)
                app.exit(0);
        });
    };

    ASSERT_EQ(run_app(make_context({ { "/index.html", index }, { "/other.html", page("") } }, base_access()),
                      std::move(setup)),
              0);

    std::vector<bool> focus;
    // The list holds the window's other events too, so the focus changes are picked out before
    // their order is compared.
    for (auto const& event : m_events["main"]) {
        if (event.kind == WindowEvent::Kind::FocusChanged)
            focus.push_back(event.focused);
    }
    EXPECT_EQ(focus, (std::vector<bool> { true, false }));
}

TEST_F(GtkShell, CookiesOutliveTheApplication)
{
    // Sign-in cookies must still be there when the application starts again.
    LoopbackServer server({ { "/login.html", { page("<script>report(document.cookie);</script>"),
                                                "Set-Cookie: sid=kept; Max-Age=3600; Path=/\r\n" } },
                            { "/check.html", { page("<script>report(document.cookie);</script>"), {} } } });
    // Each call builds an application of its own and runs it to its end, so the second has nothing
    // in memory from the first. Both reports end up in m_reports.
    ASSERT_EQ(run_app(make_context({}, base_access()), open_window(external_window(server.url("/login.html")))), 0);
    ASSERT_EQ(run_app(make_context({}, base_access()), open_window(external_window(server.url("/check.html")))), 0);

    EXPECT_EQ(m_reports, (std::vector<Json> { "sid=kept", "sid=kept" }));
    // The launcher gives each run a data folder of its own.
    char const* data = std::getenv("XDG_DATA_HOME");
    // Must not be null, because a path cannot be built from a null pointer.
    ASSERT_NE(data, nullptr);
    auto const store = std::filesystem::path(data) / "ir.zorva.test.windowshell" / "cookies.sqlite";
    EXPECT_TRUE(std::filesystem::exists(store)) << store;
}

TEST_F(GtkShell, CenteredWindowSitsInTheMiddleOfTheScreen)
{
    auto const index = page(R"(<script>
window.__ZORVA_SHELL__.listen('where', () => report({ x: window.screenX, y: window.screenY,
  width: screen.availWidth, height: screen.availHeight }))
  .then(() => report('ready'));
</script>)");
    auto centred = [](const Json& where) {
        // The free space is halved in whole numbers: on a screen area of 1280 by 720 a window of
        // 480 by 360 belongs at 400, 180.
        return where["x"] == (where["width"].get<int>() - 480) / 2 && where["y"] == (where["height"].get<int>() - 360) / 2;
    };
    // Each move is looked at from the page, until one puts the window in the middle.
    m_on_report = [&](const App& app, const Json& report) {
        // Two kinds of report arrive: the text "ready", once, which starts the move, and then an
        // object with the position after each move.
        if (report != "ready") {
            if (centred(report))
                app.exit(0);
            return;
        }
        auto window = app.get_window("main");
        // Installed before center is called, so the move it causes cannot be missed. The handler
        // does not judge the position; it asks the page, which answers with a report.
        EXPECT_TRUE(window->on_window_event([app](const WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::Moved) {
                EXPECT_TRUE(app.emit("where", nullptr));
            }
        }));
        EXPECT_TRUE(window->center());
    };
    ResolvedAccess access = base_access();
    allow(access, "plugin:event|listen", local_pages());

    ASSERT_EQ(run_app(make_context({ { "/index.html", index } }, std::move(access)), open_window(local_window())), 0);
    EXPECT_TRUE(centred(m_reports.back())) << m_reports.back();
}

TEST_F(GtkShell, SupersededNavigationIsCancelled)
{
    // The first address takes the request and never answers; a newer navigation calls it off.
    SilentServer silent;
    LoopbackServer server({ { "/ok.html", { "<!doctype html><p>ok</p>", {} } } });
    std::vector<NavigationCompleted> completed;
    std::thread navigator;
    auto setup = [&](App& app) -> Result<> {
        auto window = app.create_window(external_window(silent.url()));
        if (!window)
            return failure(window.error());
        auto installed = window->with_webview([&, app](WebView& webview) {
            webview.add_navigation_completed_handler([&, app](WebView&, const NavigationCompleted& navigation) {
                completed.push_back(navigation);
                // The called-off load completes first and is only noted; the run goes on until the
                // second address has loaded.
                if (!navigation.is_success)
                    return;
                // The thread's handle on the window goes before the application does.
                navigator.join();
                app.exit(0);
            });
        });
        // Once the first load has sent its request, it is under way.
        navigator = std::thread([&silent, window = *window, url = server.url("/ok.html")] {
            // Without this wait the new navigation could come before the first had started, and
            // there would be nothing to call off. The 30 s stay below the deadline of the whole
            // run.
            EXPECT_TRUE(silent.wait_for_request(30s));
            EXPECT_TRUE(window.navigate(url));
        });
        return installed;
    };

    ASSERT_EQ(run_app(make_context({}, base_access()), std::move(setup)), 0);
    // Joined by the completion handler, so the thread had done its part before the application
    // ended.
    EXPECT_FALSE(navigator.joinable());

    ASSERT_EQ(completed.size(), 2u);
    EXPECT_FALSE(completed[0].is_success);
    // Differs from the 12 that the refused connections give, so an application can tell a load
    // that was called off from one that failed.
    EXPECT_EQ(completed[0].web_error_status, 14);
    EXPECT_TRUE(completed[1].is_success);
}

// The web processes this test process started (directly or through helpers), ended at once as a
// crash would end them. Answers how many there were.
std::size_t kill_web_processes()
{
    // Works in two passes: first the parent and name of each process are noted, then the web
    // processes among our descendants are picked out. Other web processes on the machine are left
    // alone.
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries of /proc made of digits are processes; the rest describe the system.
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read, and is then passed over.
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // Starts after the last ')' and the blank behind it. From "42 (a (b) c) S 17" that leaves
        // "S 17", so the parent is 17 and the name is "a (b) c".
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        pid_t const pid = std::stoi(name);
        parents[pid] = parent;
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    auto descends_from_us = [&](pid_t pid) {
        // Climbs from parent to parent until it meets this process, the first process, or one that
        // was not listed, which counts as 0. The entries were not read at one moment and need not
        // fit together, so the climb stops after 16 steps.
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            pid = parents.contains(pid) ? parents[pid] : 0;
            if (pid == ::getpid())
                return true;
        }
        return false;
    };
    std::size_t killed = 0;
    for (auto const& [pid, name] : names) {
        // The kernel keeps 15 characters of a process name, so the 16 of WebKitWebProcess appear
        // without the last one.
        if (name.starts_with("WebKitWebProces") && descends_from_us(pid) && ::kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

struct RestartCase {
    std::string name;
    std::string first_page;
    // Without a value, the window is expected to come back with the page it was showing.
    std::optional<std::string> restart_page;
    std::vector<std::string> reports; // the pages that report, in order
};

void PrintTo(const RestartCase& test, std::ostream* out) { *out << test.name; }

// Adds a parameter to the existing fixture; TestWithParam would bring in testing::Test a second
// time.
class WebProcessEnd : public GtkShell, public testing::WithParamInterface<RestartCase> {};

TEST_P(WebProcessEnd, WindowLoadsItsPageAgain)
{
    auto const& test = GetParam();
    auto const reporting = [](std::string_view name) {
        return page("<script>report({ page: '" + std::string(name) + "' });</script>");
    };
    auto spec = local_window(test.first_page);
    if (test.restart_page)
        spec.restart_address = LocalPage { *test.restart_page };
    std::size_t killed = 0;
    m_on_report = [&](const App& app, const Json&) {
        // The first report comes from the page as it was opened, and killing its process is the
        // only step taken. A second report can only come from the page that was loaded again, and
        // it ends the run.
        if (m_reports.size() == 1)
            killed = kill_web_processes();
        else
            app.exit(0);
    };

    auto context = make_context({ { "/index.html", reporting("index") }, { "/first.html", reporting("first") },
                                  { "/restarted.html", reporting("restarted") } },
                                base_access());
    ASSERT_EQ(run_app(std::move(context), open_window(spec)), 0);
    // Makes sure that the name filter found something.
    EXPECT_GE(killed, 1u);
    std::vector<std::string> pages;
    for (auto const& report : m_reports)
        pages.push_back(report.value("page", ""));
    EXPECT_EQ(pages, test.reports);
}

// The second row starts on a page that is not the restart address, so a window that merely
// reloaded would report "first" twice and fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebProcessEnd,
    testing::ValuesIn(std::vector<RestartCase> {
        { "without_restart_address_the_page_shown", "index.html", std::nullopt, { "index", "index" } },
        { "with_restart_address_that_address", "first.html", "restarted.html", { "first", "restarted" } },
    }),
    [](auto const& info) { return info.param.name; });

TEST_F(GtkShell, WebProcessEndingAgainSoonWaitsBeforeTheNextRestart)
{
    std::vector<std::chrono::steady_clock::time_point> seen;
    m_on_report = [&](const App& app, const Json&) {
        seen.push_back(std::chrono::steady_clock::now());
        // Kills after the first and after the second report, so the third comes from the second
        // restart.
        if (m_reports.size() < 3)
            EXPECT_GE(kill_web_processes(), 1u);
        else
            app.exit(0);
    };
    auto context = make_context({ { "/index.html", page("<script>report({});</script>") } }, base_access());
    ASSERT_EQ(run_app(std::move(context), open_window(local_window())), 0);
    ASSERT_EQ(seen.size(), 3u);
    // The first restart comes at once, the second only after a pause (10 s; far less is asked here).
    EXPECT_GE(seen[2] - seen[1], 5s);
}

TEST_F(GtkShell, AnOriginForgedOnAReusedWindowIsNotBelieved)
{
    // A new frame's first empty document hands its window object on to a page of the same origin.
    // A refused page forges `origin` on that window, in each way script can, before its own page
    // arrives there: the page's calls must still carry the refused origin.
    LoopbackServer trusted({ { "/trusted.html", { "<!doctype html><p>trusted</p>", {} } } });
    // Each frame gets its forgery right after it is added, while it still shows its first empty
    // document. The child page then arrives in the same window object, makes one call and names
    // its forgery when it reports to the top page.
    LoopbackServer evil({ { "/evil.html", { page(R"(<body><script>
const trusted = ')" + trusted.url("") + R"(';
const forgeries = {
  value: w => { w.origin = trusted; },
  getter: w => { Object.defineProperty(w, 'origin', { get: () => trusted, configurable: true }); },
  prototype: w => { delete w.origin;
    for (const proto of [w.Window.prototype, w.Object.prototype])
      Object.defineProperty(proto, 'origin', { get: () => trusted, configurable: true }); },
  fixed: w => { Object.defineProperty(w, 'origin', { value: trusted, configurable: false, writable: false }); },
};
const outcomes = {};
addEventListener('message', event => {
  outcomes[event.data.how] = event.data.outcome;
  if (Object.keys(outcomes).length === Object.keys(forgeries).length) report(outcomes);
});
for (const [how, forge] of Object.entries(forgeries)) {
  const frame = document.createElement('iframe');
  frame.src = '/child.html?how=' + how;
  document.body.appendChild(frame);
  forge(frame.contentWindow);
}
</script>)"), {} } },
                          { "/child.html", { R"(<!doctype html><script>
const how = new URLSearchParams(location.search).get('how');
const tell = outcome => parent.postMessage({ how, outcome }, '*');
window.__zorvaTransport.post(JSON.stringify({ cmd: 'secret', args: {}, raw: false }),
                             (resolved, text) => tell(resolved ? 'admitted' : text));
</script>)", {} } } });
    m_commands = grant_secret;
    ResolvedAccess access = base_access();
    // The access entry names just the origin that is being forged. The forging page can still
    // report, through base_access.
    allow(access, "secret", remote_pages(trusted.url("/*")));

    ASSERT_EQ(run_app(make_context({}, std::move(access)), open_window(external_window(evil.url("/evil.html")))), 0);

    ASSERT_EQ(m_reports.size(), 1u);
    std::string const refused = "Command secret not allowed by ACL";
    EXPECT_EQ(m_reports[0], (Json { { "value", refused }, { "getter", refused }, { "prototype", refused },
                                    { "fixed", refused } }));
    // One call for each of the four forgeries, all with the real origin. The access check is given
    // this value, so what script wrote on the window had no part in the refusal.
    EXPECT_EQ(origins_calling("secret"), std::vector<std::string>(4, evil.url("")));
}

} // namespace

