# SPDX-License-Identifier: GPL-2.0-or-later
# The hardening Debian builds its packages with (dpkg-buildflags): stack
# protector, fortified libc calls, stack clash protection, control-flow
# protection, read-only relocations bound at start. Left out of the sanitizer
# and fuzzing builds, which bring their own instrumentation, of unoptimised
# builds (fortification needs the optimiser), and of non-Linux targets (the
# WebAssembly build).
option(VELORIN_HARDEN "Build with Debian's hardening flags" ON)
if(VELORIN_HARDEN AND NOT VELORIN_SANITIZE AND NOT VELORIN_FUZZ AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  set(velorin_harden_flags)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "VELORIN_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND velorin_harden_flags ${flag})
    endif()
  endforeach()
  add_compile_options(${velorin_harden_flags})
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
