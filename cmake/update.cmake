# The update subsystem's build setting, written into generated/kivo_build_settings.h:
#  KIVO_UPDATER_PUBKEY   the deployment's update signing key: the base64 encoding of the whole minisign public
#                        key file ("untrusted comment: ..." and the key line) whose secret half signs the
#                        installers. Set it for a deployment:
#                          -DKIVO_UPDATER_PUBKEY="$(base64 -w0 minisign.pub)"
# No build of kivo reads another key or allows plain http from its environment: the update gate test runs a
# build of its own (kivo-test-updater, tests/scripts/update_gate.cmake) that the tests alone use.
set(KIVO_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTFENEMyQ0VBREVGQTFBRQpSV1N1b2UrdHpzTFVvY1ZBM0ZHQ1RWd0p2OXJBT3pQUHR2YmxCMFdIeTc2YzJNR1VWNXU4TldNcAo="
    CACHE STRING "The deployment's update signing key: base64 of its minisign public key file")

if(NOT KIVO_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "KIVO_UPDATER_PUBKEY must be the base64 encoding of a minisign public key file")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/kivo_build_settings.h.in ${CMAKE_BINARY_DIR}/generated/kivo_build_settings.h
               @ONLY)
target_include_directories(kivo_core PUBLIC ${CMAKE_BINARY_DIR}/generated)
