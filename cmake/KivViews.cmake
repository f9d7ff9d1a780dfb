# The application's views: one QML module per group under app/Views/<Group>/, all compiled
# into the program.
#
#   kiv_add_view_group(<Group> QML_FILES a.qml... [SOURCES p.cpp p.h...] [RESOURCES x.svg...]
#                      [LIBS lib...])
#
# declares the static QML module kiv_views_<group> with the URI KIV.<Group>. qmlcachegen
# compiles its QML files, which the program keeps in its resources under
# :/qt/qml/KIV/<Group>/. SOURCES may hold C++ types that register themselves with
# QML_ELEMENT (presenters); LIBS are what those link, and the modules this one imports
# (kiv_views_kit), so theirs are built first. A QML file that uses its own module's C++
# types imports its module by name (import KIV.<Group>): in Qt 6.4 the implicit import of
# the file's folder brings only the QML types.
#
# A new group is a folder app/Views/<Group>/ with a CMakeLists.txt that calls this, and its
# name in KIV_VIEW_GROUPS (app/CMakeLists.txt).
#
#   kiv_add_views_library(<target>)
#
# called once after every group, builds the library that imports every group's module.
# The program and the view tests link it and call KIVViews::install(engine) before loading
# a view.

function(kiv_add_view_group group)
  cmake_parse_arguments(ARG "" "" "QML_FILES;SOURCES;RESOURCES;LIBS" ${ARGN})
  string(TOLOWER ${group} lower)
  set(target kiv_views_${lower})
  qt_add_qml_module(${target}
    URI KIV.${group}
    VERSION 1.0
    STATIC
    RESOURCE_PREFIX /qt/qml
    CLASS_NAME KIV${group}Plugin
    QML_FILES ${ARG_QML_FILES}
    SOURCES ${ARG_SOURCES}
    RESOURCES ${ARG_RESOURCES})
  target_link_libraries(${target} PUBLIC Qt6::Quick ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KIV_VIEW_GROUPS ${group})
endfunction()

function(kiv_add_views_library target)
  get_property(groups GLOBAL PROPERTY KIV_VIEW_GROUPS)
  set(imports "")
  set(plugins "")
  foreach(group ${groups})
    string(TOLOWER ${group} lower)
    string(APPEND imports "Q_IMPORT_QML_PLUGIN(KIV${group}Plugin)\n")
    list(APPEND plugins kiv_views_${lower}plugin)
  endforeach()
  set(KIV_VIEW_PLUGIN_IMPORTS "${imports}")
  configure_file(${KIV_APP_DIR}/Views/KIVViews.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/KIVViews.cpp @ONLY)
  add_library(${target} STATIC ${CMAKE_CURRENT_BINARY_DIR}/KIVViews.cpp ${KIV_APP_DIR}/Views/KIVViews.h)
  target_include_directories(${target} PUBLIC ${KIV_APP_DIR})
  target_link_libraries(${target} PUBLIC Qt6::Qml Qt6::Quick PRIVATE Qt6::QuickControls2 kiv_kit ${plugins})
endfunction()
