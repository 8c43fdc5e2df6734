#include "secret_service_session.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Suites named SecretService* talk to a real Secret Service; the program provides one.
    zorva_test::run_inside_secret_service_if_needed(argc, argv, "SecretService");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
