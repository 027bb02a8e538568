# One static library per folder. A layer's headers are reachable only through an include root
# of its own that holds nothing but that folder, and a target sees the roots of the layers it
# links and no others. So `#include "report/XlsReport.h"` in scan/ is not found: the build
# refuses an include that reaches upward.

set(KOLVEX_WARNINGS -Wall -Wextra -Wpedantic)

function(kolvex_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KOLVEX_WARNINGS}>)
  if(KOLVEX_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()

# kolvex_layer(<target> <folder> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
function(kolvex_layer target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  target_compile_definitions(${target} PUBLIC QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  kolvex_warnings(${target})
endfunction()
