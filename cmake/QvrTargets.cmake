# What every target of the project gets, applied per target rather than to the whole tree:
# the warnings (errors when QVR_WERROR is on, as CI builds), and for the short-lived
# executables that are measured, the C++ runtime linked in statically.

option(QVR_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(QVR_STATIC_RUNTIME "Link the C++ runtime statically into the tool (about 0.5 ms of every run)" ON)
option(QVR_STARTUP_LAYOUT "Lay the tool's start-up path out first (ld.lld, src/cli/startup_order.txt)" ON)

# Every page of code a run touches first costs a page fault, a few microseconds each, about
# as much as a whole exchange on loopback. With every function in a section of its own, lld
# places the functions one run executes side by side (the list scripts/startup-order writes)
# and drops what nothing calls: a -Z run then touches two windows of code instead of a dozen.
find_program(QVR_LLD ld.lld)
if(QVR_STARTUP_LAYOUT AND QVR_STATIC_RUNTIME AND QVR_LLD AND NOT QVR_SANITIZE AND NOT QVR_FUZZ
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QVR_LAYOUT_ACTIVE ON)
  add_compile_options(-ffunction-sections)
endif()

function(qvr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QVR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Only for executables, and only where the runtime can be linked statically (not under the
# sanitizers, whose runtimes want the shared one). The floor the benchmark times the tool
# against is linked the same way.
function(qvr_static_runtime target)
  if(QVR_STATIC_RUNTIME AND NOT QVR_SANITIZE AND NOT QVR_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(QVR_LAYOUT_ACTIVE)
    set(order ${PROJECT_SOURCE_DIR}/src/cli/startup_order.txt)
    target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections
                        -Wl,--symbol-ordering-file=${order} -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()
