#pragma once

#include <shared_signin/store.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The shared record: who is signed in and the refresh token from which any of the maker's
// desktop applications can get a fresh web session. Its JSON text is the secret of the
// credential-store entry, an interchange format between the applications.
namespace shared_signin {

struct SharedRecord {
    std::uint8_t v { 1 };
    std::string user_id {};
    std::string refresh_token {};
    TimeStamp updated_at { 0 };

    bool operator==(const SharedRecord&) const = default;
};

inline constexpr std::uint8_t shared_record_version = 1;
inline constexpr std::size_t user_id_max_length = 64;
inline constexpr std::size_t refresh_token_min_length = 16;
inline constexpr std::size_t refresh_token_max_length = 4096;

// True when a byte lies outside A-Z a-z 0-9 + - . / = _ ~ (false for the empty text).
[[nodiscard]] bool token_has_invalid_char(std::string_view text);

// 1 to 64 bytes of A-Z a-z 0-9 _ -.
[[nodiscard]] bool user_id_is_valid(std::string_view user_id);

// 16 to 4096 bytes of the token alphabet.
[[nodiscard]] bool refresh_token_is_valid(std::string_view refresh_token);

// A version-1 record stamped now; none when the user id or the refresh token breaks its rules.
[[nodiscard]] std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token);

// The exact compact form {"v":1,"user_id":"…","refresh_token":"…","updated_at":N}.
[[nodiscard]] std::string shared_record_to_json(const SharedRecord& record);

// Reads the forms other applications may have stored (an object with the members in any order
// and extra members, or an array of three or four values) and checks the record's rules; none
// when the text is not an acceptable, valid record.
[[nodiscard]] std::optional<SharedRecord> shared_record_from_json(std::string_view text);

} // namespace shared_signin
