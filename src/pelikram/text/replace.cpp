// Find and replace, and newline normalisation.
#include "pelikram/text/replace.h"

#include "pelikram/text/strutil.h"

namespace pk {

int32_t REPLACESTR(std::string& BUFFER, const std::string& REPLACEWHAT, ReplaceFunc REPLACEFUNC,
                   void* ARG, int32_t MAXTIMES, int32_t CASEINSENSITIVE) {
  if (!REPLACEFUNC || REPLACEWHAT.empty()) return 0;
  // Searching resumes right after each inserted text, so every later search
  // only sees bytes of the original buffer: build the result in one pass
  // instead of splicing the buffer once per match.
  std::string lowered;
  const std::string* haystack = &BUFFER;
  if (CASEINSENSITIVE) {
    lowered = LCASE(BUFFER);
    haystack = &lowered;
  }
  const std::string needle = CASEINSENSITIVE ? LCASE(REPLACEWHAT) : REPLACEWHAT;
  std::string result;
  size_t from = 0;
  int32_t count = 0;
  while (MAXTIMES < 0 || count < MAXTIMES) {
    size_t at = haystack->find(needle, from);
    if (at == std::string::npos) break;
    result.append(BUFFER, from, at - from);
    result += REPLACEFUNC(BUFFER.substr(at, needle.size()), ARG);
    from = at + needle.size();
    ++count;
  }
  if (count == 0) return 0;
  result.append(BUFFER, from, std::string::npos);
  BUFFER = std::move(result);
  return count;
}

std::string _GET_REPLACEMENT(const std::string&, void* ARG) {
  return ARG ? *static_cast<const std::string*>(ARG) : std::string();
}

int32_t REPLACESTR(std::string& BUFFER, const std::string& REPLACEWHAT,
                   const std::string& WITHWHAT, int32_t MAXTIMES, int32_t CASEINSENSITIVE) {
  return REPLACESTR(BUFFER, REPLACEWHAT, _GET_REPLACEMENT,
                    const_cast<std::string*>(&WITHWHAT), MAXTIMES, CASEINSENSITIVE);
}

std::string NORMALIZE_NEWLINES(const std::string& BUFFER, const std::string& NEWLINE) {
  std::string text = BUFFER;
  if (NEWLINE == "\n") {
    REPLACESTR(text, "\r\n", NEWLINE);
  } else {
    REPLACESTR(text, "\r\n", "\n");
    REPLACESTR(text, "\n", NEWLINE);
  }
  return text;
}

}  // namespace pk
