#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <window_shell/result.h>
#include <window_shell/window.h>

namespace window_shell {

class App;

namespace detail {
struct CallState;
}

// One command call from a page, handed to the application's command handler. Move-only; it is
// answered exactly once: a call dropped without an answer is rejected, so no page promise hangs.
class CommandCall {
public:
    CommandCall(CommandCall&&) noexcept;
    CommandCall& operator=(CommandCall&&) noexcept;
    ~CommandCall();

    const std::string& name() const;
    App app() const;
    // The calling webview window; fails with the shell's text when the call came from none.
    [[nodiscard]] Result<Window> window() const;

    // Argument readers. Each failure is the shell's argument error, naming the command and the key.
    // A call whose arguments came as raw bytes fails at its first read.
    [[nodiscard]] Result<std::string> text(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
    [[nodiscard]] Result<std::optional<double>> optional_f64(std::string_view key) const;
    [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    // The raw value under `key` for readers of the application's own: null when absent.
    [[nodiscard]] Result<const Json*> value(std::string_view key) const;
    std::string argument_error(std::string_view key, std::string_view problem) const;

    // Registered state of type T; `parameter` names it in the error when it is not registered.
    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> state(std::string_view parameter) const {
        auto any = state_of(typeid(T), parameter);
        if (!any)
            return std::unexpected(any.error());
        return std::static_pointer_cast<T>(*any);
    }

    void reply(Reply reply);
    void resolve(Json value) { reply(Reply(std::move(value))); }
    void reject(std::string text) { reply(Reply(std::unexpect, std::move(text))); }
    bool answered() const;

private:
    friend class detail::AppCore;
    explicit CommandCall(std::unique_ptr<detail::CallState> state);
    Result<std::shared_ptr<void>> state_of(std::type_index type, std::string_view parameter) const;

    std::unique_ptr<detail::CallState> m_state;
};

// Answers whether it took the call. A handler that returns false must not have answered or moved
// it; the shell then answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;

} // namespace window_shell
