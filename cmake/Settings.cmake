# Build-time settings. Release builds keep the placeholders or get the real values from the
# packager; the end-to-end build points them at the local test platform.
set(ZORVA_PLATFORM_ORIGIN "https://app.zorva.example" CACHE STRING "Platform origin (https://host[:port])")
set(ZORVA_SERVICE_HOST "vaxo.zorva.example" CACHE STRING "Host of the maker's other web service")
set(ZORVA_PLATFORM_DOMAIN "zorva.example" CACHE STRING "Registrable domain of the platform")
set(ZORVA_APP_IDENTIFIER "ir.zorva.desktop.programming" CACHE STRING "Reverse-domain application identifier")
set(ZORVA_SIGNIN_VAULT_SERVICE "example.zorva.signin" CACHE STRING "Credential-store service of the shared sign-in")
set(ZORVA_TEST_CERT "" CACHE STRING "Test-only: PEM certificate to trust for the local platform (empty in release)")
set(ZORVA_TEST_CERT_HOSTS "" CACHE STRING "Test-only: ;-separated hosts the test certificate is trusted for")

foreach(setting PLATFORM_ORIGIN SERVICE_HOST PLATFORM_DOMAIN APP_IDENTIFIER SIGNIN_VAULT_SERVICE TEST_CERT TEST_CERT_HOSTS)
  message(STATUS "ZORVA_${setting} = \"${ZORVA_${setting}}\"")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/zorva/build_config.h @ONLY)
add_library(zorva_build_config INTERFACE)
target_include_directories(zorva_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
