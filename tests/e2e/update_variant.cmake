# A variant of the host for the self-update end-to-end test: both release
# addresses point at an HTTPS release server on 127.0.0.1, whose certificate
# authority it trusts, and it verifies installers against the test's own
# update-signing key. The trust material is made once, at configure time, by
# the committed recipe.
set(OMBREL_E2E_RELEASE_PORT 38443)
set(_pki "${CMAKE_BINARY_DIR}/e2e-update-pki")
if(NOT EXISTS "${_pki}/update.pub.b64")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DAYS=3650 "${PROJECT_SOURCE_DIR}/tests/fixtures/update/make-test-pki.sh" "${_pki}"
    RESULT_VARIABLE _pki_result)
  if(NOT _pki_result EQUAL 0)
    message(FATAL_ERROR "making the update test's keys and certificates failed")
  endif()
endif()
file(READ "${_pki}/update.pub.b64" _e2e_pubkey)
string(STRIP "${_e2e_pubkey}" _e2e_pubkey)

ombrel_build_settings_library(ombrel_update_e2e_settings
  UPDATE_SERVER_ORIGIN "https://127.0.0.1:${OMBREL_E2E_RELEASE_PORT}"
  RELEASE_REPOSITORY "https://127.0.0.1:${OMBREL_E2E_RELEASE_PORT}/repo"
  UPDATE_PUBKEY "${_e2e_pubkey}"
  UPDATE_CA_BUNDLE "${_pki}/ca.pem")
add_executable(ombrel_update_e2e "${PROJECT_SOURCE_DIR}/src/main.cpp")
target_link_libraries(ombrel_update_e2e PRIVATE ombrel_app ombrel_update_e2e_settings ombrel_warnings)
set_target_properties(ombrel_update_e2e PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/e2e-variants")

if(TEST e2e_update)
  set_property(TEST e2e_update APPEND PROPERTY ENVIRONMENT
    "OMBREL_UPDATE_BIN=$<TARGET_FILE:ombrel_update_e2e>"
    "OMBREL_UPDATE_PKI=${_pki}"
    "OMBREL_RELEASE_PORT=${OMBREL_E2E_RELEASE_PORT}")
endif()
