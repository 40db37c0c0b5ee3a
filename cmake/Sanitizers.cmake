# VANTRIQ_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# VANTRIQ_SANITIZE=thread with ThreadSanitizer. GCC's "undefined" leaves out float-cast-overflow
# (NaN or out-of-range double to integer), so it is named on its own. Line tables (-g1) are all a
# sanitizer's report needs of the debug information, and take less time to compile than the whole.
if(VANTRIQ_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # RapidJSON 1.1.0 (the system header) has a known fault: internal/stack.h adds an offset to a
    # null pointer on every Serialize ("applying non-zero offset to null pointer"), which clang's
    # UBSan reports at once. The ignore list names that header alone. Its digest goes on the
    # command line too: ccache does not hash the list's content, and would otherwise hand back
    # objects built under an older list.
    set(vantriq_ignorelist ${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt)
    file(MD5 ${vantriq_ignorelist} vantriq_ignorelist_md5)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vantriq_ignorelist})
    add_compile_options(-fsanitize-ignorelist=${vantriq_ignorelist}
      -DVANTRIQ_IGNORELIST_MD5=${vantriq_ignorelist_md5})
  endif()
elseif(VANTRIQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTRIQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTRIQ_SANITIZE must be empty, address or thread")
endif()
