#include "secret_service_session.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Suites named SecretService* talk to a real Secret Service; the program provides one.
    zorva_test::run_inside_secret_service_when_selected(std::move(arguments), "SecretService");
    return RUN_ALL_TESTS();
}
