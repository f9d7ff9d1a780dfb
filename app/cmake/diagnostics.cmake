# kiv_diagnostics: the diagnostics uploader with its offline queue.
add_library(kiv_diagnostics STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Services/DiagnosticsService.cpp
)
target_link_libraries(kiv_diagnostics PUBLIC kiv_foundation kiv_apiclient kiv_stores QCoro6::Core)
list(APPEND KIV_APP_COMPONENTS kiv_diagnostics)
