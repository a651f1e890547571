// Bridges between the library's strings and C strings.
#include "pelikram/text/cstring_glue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pk {

// Converts between C strings and std::string, and manages string objects through pointers. The
// pointer helpers treat a null source as empty text and do nothing for a null target. Memory is
// owned either by malloc or by the string object itself, apart from the shared empty values, which
// nobody releases.
const char* CSTRING(const std::string& S) {
  static const char empty[1] = {0};
  return S.empty() ? empty : S.c_str();
}

char* COPY_ZSTRING(const char* STR_PTR) {
  if (!STR_PTR) return nullptr;
  size_t size = strlen(STR_PTR) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy) memcpy(copy, STR_PTR, size);
  return copy;
}

std::string BLOB_TO_STRING(const void* STR_PTR, int32_t STR_LEN) {
  if (!STR_PTR || STR_LEN < 1) return std::string();
  return std::string(static_cast<const char*>(STR_PTR), static_cast<size_t>(STR_LEN));
}

std::string strprintf(const char* fmtstr, ...) {
  if (!fmtstr) return std::string();
  va_list ap;
  va_start(ap, fmtstr);
  va_list measure;
  va_copy(measure, ap);
  // The first pass only measures. It works on a copy of the argument list because vsnprintf uses
  // up the list it reads, and the second pass needs it from the start.
  int len = vsnprintf(nullptr, 0, fmtstr, measure);
  va_end(measure);
  std::string result;
  // A negative length means a formatting error, which gives the empty string just as zero length
  // does.
  if (len > 0) {
    // vsnprintf writes a terminating zero, which std::string already has room for.
    result.resize(static_cast<size_t>(len));
    vsnprintf(result.data(), static_cast<size_t>(len) + 1, fmtstr, ap);
  }
  va_end(ap);
  return result;
}

void strip_carriage_returns(char* text) {
  if (!text) return;
  // Writing in place works because out never gets ahead of in: "a\r\nb" shrinks to "a\nb".
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in == '\r') {
      *out++ = '\n';
      if (in[1] == '\n') ++in;  // the LF of a CR LF pair is already written
    } else {
      *out++ = *in;
    }
  }
  *out = 0;
}

void init_fbstring(std::string* str, const char* cstr) {
  if (!str) return;
  str->assign(cstr ? cstr : "");
}

void set_fbstring(std::string* str, const char* cstr) {
  if (!str) return;
  str->assign(cstr ? cstr : "");
}

void init_fbstring_copy(std::string* str, const std::string* src) {
  if (!str) return;
  if (src != str) str->assign(src ? *src : std::string());
}

void delete_fbstring(std::string* str) {
  if (!str) return;
  std::string().swap(*str);  // really releases the bytes, unlike clear()
}

const std::string* empty_fbstring() {
  static const std::string* empty = new std::string;  // shared and never freed
  return empty;
}

std::string return_fbstring(std::string* str) {
  if (!str) return std::string();
  // Moves the contents out, so the caller must not rely on what *str holds afterwards.
  return std::move(*str);
}

}  // namespace pk
