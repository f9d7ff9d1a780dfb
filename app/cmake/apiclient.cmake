# kiv_apiclient: the service's REST client and the HTTP transport under it.
set(KIV_API_DEFAULT_ORIGIN "https://api.kiv.app" CACHE STRING
    "Service origin the API client uses when KIV_API_BASE_URL is not set (https, no path)")

add_library(kiv_apiclient STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/URLError.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/HttpTransport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/KIVAPIClient.cpp
)
target_link_libraries(kiv_apiclient PUBLIC kiv_foundation Qt6::Network QCoro6::Core QCoro6::Network)
target_compile_definitions(kiv_apiclient PRIVATE KIV_API_DEFAULT_ORIGIN="${KIV_API_DEFAULT_ORIGIN}")
list(APPEND KIV_APP_COMPONENTS kiv_apiclient)
