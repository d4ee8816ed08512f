# What every target of the project gets, applied per target rather than to the whole tree:
# the warnings (errors when QVR_WERROR is on, as CI builds), and, when asked for, the short-lived
# executables that are measured linked with their runtimes inside.

option(QVR_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
# Off by default: the tool is an ordinary position-independent executable on the system's shared
# C and C++ libraries, so that a security update of either reaches it without a rebuild.
option(QVR_STATIC_RUNTIME "Link the tool as a static position-independent executable (the C++ runtime alone where the toolchain cannot)" OFF)

# A static position-independent executable starts without the dynamic loader: no library is
# looked up, mapped or relocated and no symbol is bound on first call (about 0.6 ms of each
# run), and it is still loaded at a random address. The C library's name service is not used
# by the tool (it takes dotted addresses only), so nothing a static C library cannot do is
# asked of it; a C library update then needs the tool rebuilt.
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
# against is linked the same way, whichever way that is. -static-pie takes no -static-libstdc++ beside it: the driver
# would then ask for the shared C library again.
function(qvr_static_runtime target)
  if(NOT QVR_STATIC_RUNTIME OR QVR_SANITIZE OR QVR_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(QVR_HAVE_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
