# What every target of the project gets, applied per target rather than to the whole tree:
# the warnings (errors when QVR_WERROR is on, as CI builds), and for the short-lived
# executables that are measured, the runtimes linked in statically.

option(QVR_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(QVR_STATIC_RUNTIME "Link the tool as a static position-independent executable (the C++ runtime alone where the toolchain cannot)" ON)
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

# A static position-independent executable starts without the dynamic loader: no library is
# looked up, mapped or relocated and no symbol is bound on first call, its C library's start-up
# functions are laid out beside the tool's own (below), and it is still loaded at a random
# address. Its relative relocations are packed (DT_RELR), so its own start-up reads a few hundred
# bytes of them instead of 24 KiB. The C library's name service is not used by the tool (it
# takes dotted addresses only), so nothing a static C library cannot do is asked of it.
if(QVR_STATIC_RUNTIME AND NOT QVR_SANITIZE AND NOT QVR_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles([[
    #include <stdexcept>
    #include <string>
    int main(int argc, char**) {
      try { if (argc > 5) throw std::runtime_error(std::string(3, 'x')); } catch (...) { return 1; }
      return 0;
    }]] QVR_HAVE_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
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

# Only for executables, and only where the runtimes can be linked statically (not under the
# sanitizers, whose runtimes want the shared ones). The floor the benchmark times the tool
# against is linked the same way. -static-pie takes no -static-libstdc++ beside it: the driver
# would then ask for the shared C library again.
function(qvr_static_runtime target)
  if(QVR_HAVE_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
  elseif(QVR_STATIC_RUNTIME AND NOT QVR_SANITIZE AND NOT QVR_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(QVR_LAYOUT_ACTIVE)
    set(order ${PROJECT_SOURCE_DIR}/src/cli/startup_order.txt)
    target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections
                        -Wl,--symbol-ordering-file=${order} -Wl,--no-warn-symbol-ordering)
    if(QVR_HAVE_STATIC_PIE)
      target_link_options(${target} PRIVATE -Wl,--pack-dyn-relocs=relr)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()
