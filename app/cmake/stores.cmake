# The stores: sensitive file store, keychain store with its backends, session store,
# device identity and tunnel key stores, billing summary builder and cache.
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)

add_library(kiv_stores STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/KIVAppPaths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/InMemoryKeychainBackend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/SecretServiceKeychainBackend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/SecureRandom.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/StoredText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/AppSensitiveFileStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVKeychainStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVSessionStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVDeviceIdentity.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVDeviceIdentityStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/WireGuardKeyStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/BillingService.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/BillingSummaryCache.cpp
)
target_link_libraries(kiv_stores
  PUBLIC kiv_foundation
  PRIVATE OpenSSL::Crypto PkgConfig::LIBSECRET ICU::uc ICU::i18n)
list(APPEND KIV_APP_COMPONENTS kiv_stores)
