#pragma once

#include <concepts>
#include <ostream>

namespace zorva_test {

// The base of the rows of the tests' case tables: a row prints as its name, so test listings
// and failures name the case instead of dumping its bytes.
struct NamedCase {
    const char* name;
};

template<std::derived_from<NamedCase> Case>
void PrintTo(const Case& row, std::ostream* stream)
{
    *stream << row.name;
}

} // namespace zorva_test
