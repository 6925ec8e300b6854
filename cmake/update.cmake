# The update subsystem's build settings, written into generated/kivo_build_settings.h:
#  KIVO_UPDATER_PUBKEY           the deployment's update signing key: the base64 encoding of the whole
#                                minisign public key file ("untrusted comment: ..." and the key line) whose
#                                secret half signs the installers. Set it for a deployment:
#                                  -DKIVO_UPDATER_PUBKEY="$(base64 -w0 minisign.pub)"
#  KIVO_UPDATER_TEST_OVERRIDES   lets a test run point kivo at a test key and a plain-http update server
#                                through KIVO_TEST_UPDATER_PUBKEY and KIVO_TEST_UPDATER_ALLOW_HTTP; off by
#                                default, on in the presets that build the tests, off in release builds.
set(KIVO_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTFENEMyQ0VBREVGQTFBRQpSV1N1b2UrdHpzTFVvY1ZBM0ZHQ1RWd0p2OXJBT3pQUHR2YmxCMFdIeTc2YzJNR1VWNXU4TldNcAo="
    CACHE STRING "The deployment's update signing key: base64 of its minisign public key file")
option(KIVO_UPDATER_TEST_OVERRIDES "Let tests replace the update key and allow plain http (never in a release)" OFF)

if(NOT KIVO_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "KIVO_UPDATER_PUBKEY must be the base64 encoding of a minisign public key file")
endif()
if(KIVO_UPDATER_TEST_OVERRIDES)
  set(KIVO_UPDATER_TEST_OVERRIDES_VALUE 1)
else()
  set(KIVO_UPDATER_TEST_OVERRIDES_VALUE 0)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/kivo_build_settings.h.in ${CMAKE_BINARY_DIR}/generated/kivo_build_settings.h
               @ONLY)
target_include_directories(kivo_core PUBLIC ${CMAKE_BINARY_DIR}/generated)
