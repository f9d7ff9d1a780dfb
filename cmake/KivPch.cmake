# Build speed for the Qt side of the tree (the application, the emulator, the tests and the
# benchmarks), whose sources spend their build parsing the same Qt, QCoro, JSON and test
# headers and generating the same template code at -O0:
# - precompiled headers: one precompiled copy of the common headers per kind of flags;
# - unity builds: the sources of a target compiled in batches, so each batch generates the
#   templates it shares once (sources must not define two things of one name, even in
#   anonymous namespaces).
#
#   kiv_add_pch_provider(<target> LIBS lib... HEADERS <h>...)
#
# makes an object library whose precompiled header other targets reuse with
#
#   kiv_use_shared_build(<provider> <target>...)
#
# which also turns on unity builds for them.
#
# A reuser must be compiled with the provider's flags (sanitizers, PIC); the product's code
# and the tests' code have one provider each. The headers must be found by every reuser too,
# so only headers of the libraries every reuser links belong here.

function(kiv_add_pch_provider target)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  add_library(${target} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# Every target that compiles C++ and was declared in `dir` or below, into `out`.
function(kiv_targets_under dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    kiv_targets_under(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Keeps those of `targets` that link Qt or the application (the daemon's and the simulator's
# programs are plain C++ and have their own flags), but not those that bring GLib through
# pkg-config (see app/CMakeLists.txt).
function(kiv_keep_qt_targets out)
  set(kept)
  foreach(target ${ARGN})
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs MATCHES "PkgConfig::")
      continue()
    endif()
    foreach(lib ${libs})
      if(lib MATCHES "^Qt6::" OR (lib MATCHES "^kiv_" AND NOT lib MATCHES "^kiv_helper_(core|testsupport|program)$"))
        list(APPEND kept ${target})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(kiv_use_shared_build provider)
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM ${provider})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endforeach()
endfunction()

# What the application's and the tests' code share.
set(KIV_PCH_COMMON_HEADERS
  <algorithm> <chrono> <functional> <memory> <optional> <string> <vector> <exception> <utility>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QList> <QMap> <QObject> <QPointer>
  <QString> <QStringList> <QUrl> <QVariant> <QCoreApplication>
  <qcoro/qcorotask.h>
  <nlohmann/json.hpp>)
