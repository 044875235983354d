// The generated string table image and skin archive, placed in read-only data between
// begin/end symbols that platform/resources.cc reads. Paths come from the build.
#ifndef MD_STRING_TABLE_FILE
#error "MD_STRING_TABLE_FILE must name the generated string table image"
#endif
#ifndef MD_SKIN_ARCHIVE_FILE
#error "MD_SKIN_ARCHIVE_FILE must name the generated skin archive"
#endif

#define MD_BLOB(name, file)                    \
  __asm__(                                     \
      ".section .rodata\n"                     \
      ".balign 16\n"                           \
      ".global " #name                         \
      "_begin\n"                               \
      ".type " #name "_begin, @object\n" #name \
      "_begin:\n"                              \
      ".incbin \"" file                        \
      "\"\n"                                   \
      ".global " #name                         \
      "_end\n"                                 \
      ".type " #name "_end, @object\n" #name   \
      "_end:\n"                                \
      ".byte 0\n"                              \
      ".previous\n")

MD_BLOB(md_string_table, MD_STRING_TABLE_FILE);
MD_BLOB(md_skin_archive, MD_SKIN_ARCHIVE_FILE);
