#include <shared_signin/net.h>

#include "curl_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace shared_signin {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::string_view ticket_panel = "vaxo-desktop";
constexpr std::size_t minimum_ticket_length = 16;

// Handles exist only once the library is loaded, so the deleters can rely on it.
struct EasyDeleter {
    void operator()(CURL* easy) const { detail::curl_library()->easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { detail::curl_library()->multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { detail::curl_library()->slist_free_all(list); }
};

// Only used once a call has loaded the library.
const detail::CurlLibrary& curl()
{
    return *detail::curl_library();
}

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// A header field may hold tabs and any byte from 0x20 on except DEL; anything else (a line
// feed above all) would let the value end the field and start another.
bool can_stand_in_header(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

enum class Wanted { Body, HeadOnly };

struct Transfer {
    CURL* easy { nullptr };
    Wanted wanted { Wanted::Body };
    bool head_complete { false };
    long status { 0 };
    Clock::time_point head_time {};
    std::string body;
};

// Notes when the answer head is complete. Answers that are judged by their status alone, and
// every answer to a call that wants only the head, end the transfer there, so their bodies are
// never read.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line { data, length };
    if (transfer->head_complete || (line != "\r\n" && line != "\n"))
        return length;

    long status = 0;
    curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer (such as 100 Continue) is followed by the real head.
    if (status >= 100 && status <= 199)
        return length;

    transfer->head_complete = true;
    transfer->status = status;
    transfer->head_time = Clock::now();
    if (transfer->wanted == Wanted::HeadOnly || !is_success(status))
        return 0;
    return length;
}

// A body longer than any real reply ends the transfer (a write error, so the answer is
// BadReply) before it can take the process's memory.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (length > signin_reply_body_limit - transfer->body.size())
        return 0;
    transfer->body.append(data, length);
    return length;
}

// A compact JSON text of the members, keys in ascending byte order (the ordering of the
// document's object). Text that is not UTF-8 cannot be a JSON string, so such a request
// cannot be formed.
std::optional<std::string> compact_json(const json& members)
{
    try {
        return members.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::expected<json, SsoCallError> parse_reply(const std::string& body)
{
    // One whole JSON text; white space may follow it, nothing else. An empty body is none.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(SsoCallError::BadReply);
    return value;
}

const std::string* string_member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return nullptr;
    return member->get_ptr<const std::string*>();
}

} // namespace

struct SigninHttpClient::Impl {
    SigninHttpSettings settings;
    // The connections of one client are kept in its multi handle between its calls.
    MultiHandle multi;

    std::expected<std::string, SsoCallError> perform(std::string_view path, std::string_view body,
        std::optional<std::string_view> bearer, Wanted wanted);

private:
    struct Finished {
        bool timed_out { false };
        CURLcode result { CURLE_OK };
    };

    HeaderList request_headers(std::optional<std::string_view> bearer) const;
    void configure(CURL* easy, const std::string& url, std::string_view body, curl_slist* headers, Transfer& transfer) const;
    Finished run(CURL* easy, Transfer& transfer, Clock::time_point start);
};

HeaderList SigninHttpClient::Impl::request_headers(std::optional<std::string_view> bearer) const
{
    curl_slist* list = curl().slist_append(nullptr, "Content-Type: application/json");
    // libcurl would otherwise ask for 100 Continue before larger bodies and wait for it.
    if (list != nullptr)
        list = curl().slist_append(list, "Expect:");
    if (list != nullptr && bearer) {
        std::string field = "Authorization: Bearer ";
        field += *bearer;
        list = curl().slist_append(list, field.c_str());
    }
    return HeaderList { list };
}

void SigninHttpClient::Impl::configure(CURL* easy, const std::string& url, std::string_view body, curl_slist* headers,
    Transfer& transfer) const
{
    curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl().easy_setopt(easy, CURLOPT_POST, 1L);
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl().easy_setopt(easy, CURLOPT_USERAGENT, std::string { signin_user_agent }.c_str());
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The request carries the access value; nothing about it may reach a diagnostic stream.
    curl().easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count()));
    if (!settings.ca_file.empty()) {
        // A test build trusts its own certificate and nothing else.
        curl().easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
        curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

// Drives the transfer until it ends or its current deadline passes: the head must arrive within
// the total limit of the start, the body within the total limit of the head.
SigninHttpClient::Impl::Finished SigninHttpClient::Impl::run(CURL* easy, Transfer& transfer, Clock::time_point start)
{
    for (;;) {
        int running = 0;
        if (curl().multi_perform(multi.get(), &running) != CURLM_OK)
            return { false, CURLE_FAILED_INIT };
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                return { false, message->data.result };
        }

        auto deadline = (transfer.head_complete ? transfer.head_time : start) + settings.total_limit;
        auto now = Clock::now();
        if (now >= deadline)
            return { true, CURLE_OPERATION_TIMEDOUT };
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int wait_ms = static_cast<int>(std::clamp<long long>(remaining, 1, 1000));
        curl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
}

std::expected<std::string, SsoCallError> SigninHttpClient::Impl::perform(std::string_view path, std::string_view body,
    std::optional<std::string_view> bearer, Wanted wanted)
{
    if (bearer && !can_stand_in_header(*bearer))
        return std::unexpected(SsoCallError::Unavailable);
    // libcurl is loaded on the first call, so a client that never sends costs nothing.
    const detail::CurlLibrary* library = detail::curl_library();
    if (library == nullptr)
        return std::unexpected(SsoCallError::Unavailable);
    if (!multi)
        multi.reset(library->multi_init());
    if (!multi)
        return std::unexpected(SsoCallError::Unavailable);

    EasyHandle easy { curl().easy_init() };
    HeaderList headers = request_headers(bearer);
    if (!easy || !headers)
        return std::unexpected(SsoCallError::Unavailable);

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.wanted = wanted;
    std::string url = settings.origin + std::string { path };
    configure(easy.get(), url, body, headers.get(), transfer);

    auto start = Clock::now();
    if (curl().multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return std::unexpected(SsoCallError::Unavailable);
    Finished finished = run(easy.get(), transfer, start);
    curl().multi_remove_handle(multi.get(), easy.get());

    // Without a complete head nothing was answered: not sent, refused connection, TLS failure,
    // or no head in time.
    if (!transfer.head_complete)
        return std::unexpected(SsoCallError::Unavailable);
    if (transfer.status == 401 || transfer.status == 403)
        return std::unexpected(SsoCallError::Refused);
    if (!is_success(transfer.status))
        return std::unexpected(SsoCallError::Unavailable);
    if (wanted == Wanted::HeadOnly)
        return std::string {};
    // A 2xx head whose body broke off or came too late.
    if (finished.timed_out || finished.result != CURLE_OK)
        return std::unexpected(SsoCallError::BadReply);
    return std::move(transfer.body);
}

SigninHttpClient::SigninHttpClient(SigninHttpSettings settings)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->settings = std::move(settings);
}

SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

const SigninHttpSettings& SigninHttpClient::settings() const
{
    return m_impl->settings;
}

std::expected<std::string, SsoCallError> SigninHttpClient::post_json(std::string_view path, std::string_view body,
    std::optional<std::string_view> bearer)
{
    return m_impl->perform(path, body, bearer, Wanted::Body);
}

void SigninHttpClient::post_json_head_only(std::string_view path, std::string_view body)
{
    (void)m_impl->perform(path, body, std::nullopt, Wanted::HeadOnly);
}

std::string_view sso_call_error_word(SsoCallError error)
{
    switch (error) {
    case SsoCallError::Refused:
        return "refused";
    case SsoCallError::Unavailable:
        return "unavailable";
    case SsoCallError::BadReply:
        return "bad-reply";
    }
    return "unavailable";
}

namespace {

// The reply rule after the status: the body must be one JSON text.
std::expected<json, SsoCallError> call(SigninHttpClient& client, std::string_view path, const json& members,
    std::optional<std::string_view> bearer = std::nullopt)
{
    auto body = compact_json(members);
    if (!body)
        return std::unexpected(SsoCallError::Unavailable);
    auto answer = client.post_json(path, *body, bearer);
    if (!answer)
        return std::unexpected(answer.error());
    return parse_reply(*answer);
}

} // namespace

std::expected<std::string, SsoCallError> request_sso_ticket(SigninHttpClient& client, std::string_view access)
{
    auto reply = call(client, "/api/sso/ticket", json { { "panel", ticket_panel } }, access);
    if (!reply)
        return std::unexpected(reply.error());
    const std::string* ticket = string_member(*reply, "ticket");
    if (ticket == nullptr || ticket->size() < minimum_ticket_length)
        return std::unexpected(SsoCallError::BadReply);
    return *ticket;
}

std::expected<ClientSession, SsoCallError> exchange_client_session(SigninHttpClient& client, std::string_view ticket)
{
    auto reply = call(client, "/api/sso/client-session", json { { "ticket", ticket } });
    if (!reply)
        return std::unexpected(reply.error());
    if (!reply->is_object())
        return std::unexpected(SsoCallError::BadReply);
    auto user = reply->find("user");
    if (user == reply->end() || !user->is_object())
        return std::unexpected(SsoCallError::BadReply);
    const std::string* id = string_member(*user, "id");
    if (id == nullptr || id->empty())
        return std::unexpected(SsoCallError::BadReply);
    const std::string* token = string_member(*reply, "token");
    if (token == nullptr)
        return std::unexpected(SsoCallError::BadReply);
    const std::string* refresh_token = string_member(*reply, "refreshToken");
    if (refresh_token == nullptr)
        return std::unexpected(SsoCallError::BadReply);
    return ClientSession { *id, *token, *refresh_token };
}

std::expected<AuthTokens, SsoCallError> refresh_auth_tokens(SigninHttpClient& client, std::string_view refresh_token)
{
    auto reply = call(client, "/api/auth/refresh", json { { "refreshToken", refresh_token } });
    if (!reply)
        return std::unexpected(reply.error());
    const std::string* token = string_member(*reply, "token");
    const std::string* new_refresh_token = string_member(*reply, "refreshToken");
    if (token == nullptr || new_refresh_token == nullptr)
        return std::unexpected(SsoCallError::BadReply);
    return AuthTokens { *token, *new_refresh_token };
}

void send_logout(SigninHttpClient& client, std::string_view refresh_token)
{
    auto body = compact_json(json { { "everywhere", true }, { "refreshToken", refresh_token } });
    if (!body)
        return;
    client.post_json_head_only("/api/auth/logout", *body);
}

} // namespace shared_signin
