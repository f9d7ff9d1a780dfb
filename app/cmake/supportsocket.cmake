# kiv_supportsocket: the support chat's WebSocket client.
add_library(kiv_supportsocket STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/SupportSocketClient.cpp
)
target_link_libraries(kiv_supportsocket PUBLIC kiv_foundation kiv_apiclient Qt6::WebSockets QCoro6::Core)
list(APPEND KIV_APP_COMPONENTS kiv_supportsocket)
