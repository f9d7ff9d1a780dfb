# kiv_signin: browser sign-in with PKCE, the web-authentication layer that stands in for the
# system session (browser page, callback URL of a later launch forwarded over a private
# local socket) and its scripted stand-in for tests. Qt Core and Network only.
add_library(kiv_signin STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/WebAuthSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/WebAuthBrowser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/WebAuthScripted.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/CallbackURLForwarder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/PKCEAuthService.cpp
)
target_link_libraries(kiv_signin
  PUBLIC kiv_foundation kiv_apiclient kiv_stores Qt6::Network QCoro6::Core
  PRIVATE OpenSSL::Crypto)
list(APPEND KIV_APP_COMPONENTS kiv_signin)

# The desktop's URL handler needs Qt GUI; only the program links it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
add_library(kiv_signin_gui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Platform/WebAuthDesktopOpener.cpp
)
target_link_libraries(kiv_signin_gui PUBLIC kiv_foundation Qt6::Gui)
list(APPEND KIV_APP_COMPONENTS kiv_signin_gui)
