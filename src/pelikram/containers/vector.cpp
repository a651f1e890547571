// The standard element type tables, their hooks and the vector helpers.
#include "pelikram/containers/vector.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pelikram/base/debug.h"
#include "pelikram/containers/hashtable.h"

namespace pk {

namespace {

// Hooks receive untyped element addresses; this reads one as T, so the address must hold a live,
// aligned T.
template <class T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}

// Comparing rather than subtracting keeps extreme values right: INT32_MIN - 1 would overflow,
// while this answers -1. Operands that are neither less nor greater give 0.
int three_way(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A separately allocated cell holding the element's bytes.
void* copy_cell(const void* value, size_t len) {
  void* cell = malloc(len);
  if (cell) memcpy(cell, value, len);
  return cell;
}

// The text goes in as it is, with no escaping, so a quote mark or zero byte inside it appears
// unchanged in the result.
std::string quoted(const char* text, size_t len) {
  std::string s;
  s.reserve(len + 2);
  s += '"';
  s.append(text, len);
  s += '"';
  return s;
}

// Hooks of integer-vector elements, whose slots hold array handles.
void integer_vector_dtor(void* element) { array_free(*static_cast<array_t*>(element)); }
int integer_vector_inequal(const void* a, const void* b) {
  return array_inequal(as<array_t>(a), as<array_t>(b));
}
std::string integer_vector_str(const void* value) { return V_STR(as<array_t>(value)); }

}  // namespace

int INTEGER_COMPARE(const void* a, const void* b) { return three_way(as<int32_t>(a), as<int32_t>(b)); }

int PTR_COMPARE(const void* a, const void* b) {
  return three_way(as<uintptr_t>(a), as<uintptr_t>(b));
}

int DOUBLE_COMPARE(const void* a, const void* b) {
  double x = as<double>(a);
  double y = as<double>(b);
  // Without this test a NaN would look equal to everything, because both comparisons in three_way
  // are false for it.
  if (std::isnan(x) || std::isnan(y)) return -1;
  return three_way(x, y);
}

int DOUBLE_INEQUAL(const void* a, const void* b) {
  double x = as<double>(a);
  double y = as<double>(b);
  // std::max rather than fmax keeps the math library out: they differ only
  // for a NaN, which makes the difference below NaN and the answer 0 either
  // way.
  double magnitude = std::max(std::max(std::fabs(x), std::fabs(y)), 1.0);
  // The floor of 1.0 on the magnitude makes the tolerance absolute for small values: 0 and 1e-16
  // count as equal, 0 and 1e-14 do not. For larger values it scales, so near 1000 the allowed gap
  // is about 1e-12.
  return std::fabs(x - y) > 1e-15 * magnitude ? -1 : 0;
}

int STRING_COMPARE(const void* a, const void* b) {
  const std::string& x = as<std::string>(a);
  const std::string& y = as<std::string>(b);
  // Settled first because the terminator rule below would call an empty string equal to one that
  // starts with a zero byte; here the empty one sorts first.
  if (x.empty() || y.empty()) return three_way(!x.empty(), !y.empty());
  // Each string reads as if followed by its zero terminator, so a zero byte
  // or the end of the shorter one ends the comparison.
  size_t n = std::min(x.size(), y.size());
  // Covers only the common length, and looks past zero bytes, so its answer stands only after the
  // check below.
  int c = memcmp(x.data(), y.data(), n);
  // For "a\0b" and "a\0c", k is 1 and the first two bytes match, so the answer is 0 although the
  // third bytes differ. If the strings differ at or before k, c already holds that difference.
  if (const void* zero = memchr(x.data(), 0, n)) {
    // Equal up to and with a zero byte of both: equal.
    size_t k = static_cast<size_t>(static_cast<const char*>(zero) - x.data());
    if (memcmp(x.data(), y.data(), k + 1) == 0) return 0;
  }
  if (c != 0) return c < 0 ? -1 : 1;
  if (x.size() == y.size()) return 0;
  // The longer one goes on past the shorter one's terminator.
  const std::string& longer = x.size() > y.size() ? x : y;
  // The sizes differ here, so index n lies inside the longer string. "ab" equals "ab\0c" by this
  // line, while "ab" against "abc" falls through to -1.
  if (longer[n] == 0) return 0;
  return x.size() < y.size() ? -1 : 1;
}

int ZSTRINGP_COMPARE(const void* a, const void* b) {
  const char* x = as<const char*>(a);
  const char* y = as<const char*>(b);
  return strcmp(x ? x : "", y ? y : "");
}

// The argument is the text itself, not the address of a slot holding a pointer as in
// ZSTRINGP_COMPARE. Null counts as empty text.
int ZSTRING_COMPARE(const void* a, const void* b) {
  return strcmp(a ? static_cast<const char*>(a) : "", b ? static_cast<const char*>(b) : "");
}

uint32_t STRING_HASH(const void* value) { return STRHASH(as<std::string>(value)); }

uint32_t ZSTRING_HASH(const void* value) {
  // Null hashes like "", in step with ZSTRING_COMPARE, which calls the two equal; equal keys must
  // have equal hashes.
  const char* text = value ? static_cast<const char*>(value) : "";
  return stringhash(text, static_cast<int32_t>(strlen(text)));
}

std::string INTEGER_STR(const void* value) { return std::to_string(as<int32_t>(value)); }

std::string DOUBLE_STR(const void* value) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.16g", as<double>(value));
  std::string s = buf;
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string PTR_STR(const void* value) {
  char buf[32];
  // The prefix stays lower case while the digits are upper case, as in 0xBEEF.
  snprintf(buf, sizeof buf, "0x%" PRIXPTR, as<uintptr_t>(value));
  return buf;
}

std::string STRING_STR(const void* value) {
  const std::string& s = as<std::string>(value);
  return quoted(s.data(), s.size());
}

std::string ZSTRING_STR(const void* value) {
  const char* text = value ? static_cast<const char*>(value) : "";
  return quoted(text, strlen(text));
}

// Fetches the pointer out of the slot first; a null pointer prints as a pair of quotes.
std::string ZSTRINGP_STR(const void* value) { return ZSTRING_STR(as<const char*>(value)); }

void* INTEGER_COPY(const void* value) { return copy_cell(value, sizeof(int32_t)); }
void* DOUBLE_COPY(const void* value) { return copy_cell(value, sizeof(double)); }
void* ZSTRING_PTR_COPY(const void* value) { return copy_cell(value, sizeof(char*)); }
void* ANY_PTR_COPY(const void* value) { return copy_cell(value, sizeof(void*)); }
// Only the handle is duplicated, so the cell is no second owner of the array.
// INTEGER_VECTOR_DELETE therefore frees the cell and leaves the array alone.
void* INTEGER_VECTOR_COPY(const void* value) { return copy_cell(value, sizeof(array_t)); }

void* STRING_COPY(const void* value) { return new (std::nothrow) std::string(as<std::string>(value)); }

void* ZSTRING_COPY(const void* value) {
  if (!value) return nullptr;
  // The extra byte takes the terminator along.
  size_t len = strlen(static_cast<const char*>(value)) + 1;
  return copy_cell(value, len);
}

void INTEGER_DELETE(void* copy) { free(copy); }
void DOUBLE_DELETE(void* copy) { free(copy); }
// STRING_COPY makes a real object with new, so it must go through delete; free would skip the
// destructor.
void STRING_DELETE(void* copy) { delete static_cast<std::string*>(copy); }
void ZSTRING_DELETE(void* copy) { free(copy); }
void ZSTRING_PTR_DELETE(void* copy) { free(copy); }
void ANY_PTR_DELETE(void* copy) { free(copy); }
void INTEGER_VECTOR_DELETE(void* copy) { free(copy); }

void STRING_CTOR(void* element) { new (element) std::string(); }
void STRING_COPYCTOR(void* dest, const void* src) { new (dest) std::string(as<std::string>(src)); }
void STRING_DTOR(void* element) { static_cast<std::string*>(element)->~basic_string(); }

// Afterwards src is raw memory again: its destructor has run and must not be run a second time.
// The two slots must not be the same.
void STRING_RELOCATE(void* dest, void* src) {
  auto* from = static_cast<std::string*>(src);
  new (dest) std::string(std::move(*from));
  from->~basic_string();
}

void INTEGER_VECTOR_CTOR(void* element) {
  auto& slot = *static_cast<array_t*>(element);
  slot = nullptr;  // the slot is raw memory
  array_new(slot, 0, 0, type_tbl_integer);
}

void INTEGER_VECTOR_COPYCTOR(void* dest, const void* src) {
  auto& slot = *static_cast<array_t*>(dest);
  // dest is raw memory as well, so the handle needs a defined value before array_assign gets it by
  // reference.
  slot = nullptr;
  // A temporary source array is handed over rather than copied, so the
  // source element itself is cleared.
  array_assign(slot, *static_cast<array_t*>(const_cast<void*>(src)));
}

const typetable type_tbl_integer = {
    sizeof(int32_t), PASS_BYVAL, nullptr, nullptr, nullptr, INTEGER_COPY, INTEGER_DELETE,
    INTEGER_COMPARE, nullptr,    nullptr, INTEGER_STR, "integer"};

const typetable type_tbl_double = {
    sizeof(double), PASS_BYVAL,     nullptr, nullptr,    nullptr, DOUBLE_COPY, DOUBLE_DELETE,
    DOUBLE_COMPARE, DOUBLE_INEQUAL, nullptr, DOUBLE_STR, "double"};

// Strings own storage, so this table fills the construct, copy and destroy entries that the plain
// number tables leave null. The entries are positional and must keep the order of the fields in
// typetable.
const typetable type_tbl_string = {
    sizeof(std::string), PASS_BYVAL, STRING_CTOR, STRING_COPYCTOR, STRING_DTOR,     STRING_COPY,
    STRING_DELETE,       STRING_COMPARE, nullptr, STRING_HASH,     STRING_STR,      "string",
    STRING_RELOCATE};

const typetable type_tbl_zstring_ptr = {
    sizeof(char*), PASS_BYVAL, nullptr, nullptr, nullptr, ZSTRING_PTR_COPY, ZSTRING_PTR_DELETE,
    ZSTRINGP_COMPARE, nullptr, nullptr, ZSTRINGP_STR, "zstring ptr"};

// The value is the text itself and varies in length, so the size of 1 is that of a char, not of a
// whole value.
const typetable type_tbl_zstring = {
    1,       PASS_BYVAL,     nullptr, nullptr,      nullptr,  ZSTRING_COPY, ZSTRING_DELETE,
    ZSTRING_COMPARE, nullptr, ZSTRING_HASH, ZSTRING_STR, "zstring"};

const typetable type_tbl_any_ptr = {
    sizeof(void*), PASS_BYVAL, nullptr, nullptr, nullptr, ANY_PTR_COPY, ANY_PTR_DELETE,
    PTR_COMPARE,   nullptr,    nullptr, PTR_STR, "any ptr"};

// The ordering entry is null: integer vectors can be tested for inequality but have no order here.
const typetable type_tbl_integer_vector = {
    sizeof(array_t),     PASS_BYVAL, INTEGER_VECTOR_CTOR,    INTEGER_VECTOR_COPYCTOR,
    integer_vector_dtor, INTEGER_VECTOR_COPY, INTEGER_VECTOR_DELETE, nullptr,
    integer_vector_inequal, nullptr, integer_vector_str, "integer ptr"};

void V_NEW(int32_t*& vec, int32_t len, int32_t reserve) { array_new(vec, len, reserve, type_tbl_integer); }
void V_NEW(double*& vec, int32_t len, int32_t reserve) { array_new(vec, len, reserve, type_tbl_double); }
void V_NEW(std::string*& vec, int32_t len, int32_t reserve) {
  array_new(vec, len, reserve, type_tbl_string);
}

std::string V_STR(const array_t& vec) {
  // A null handle gives empty text, whereas an existing array without elements gives "[]".
  if (!vec) return "";
  const typetable& tbl = *array_type(vec);
  int32_t len = array_length(vec);
  std::string s = "[";
  for (int32_t i = 0; i < len; i++) {
    if (i > 0) s += ", ";
    // The element type is known only through its table, so the step is in bytes: element 3 of an
    // integer vector starts at byte 12. Widening i first keeps the product out of 32-bit
    // arithmetic.
    const char* element = static_cast<const char*>(vec) + static_cast<size_t>(i) * tbl.element_len;
    // Types without a printer show their name for each element, such as "<name>".
    if (tbl.tostr) {
      s += tbl.tostr(element);
    } else {
      s += '<';
      s += tbl.name ? tbl.name : "";
      s += '>';
    }
  }
  s += ']';
  return s;
}

int32_t INTVEC_SUM(const int32_t* vec) {
  // Unsigned addition wraps where signed overflow would be undefined: 2147483647 plus 1 comes back
  // as -2147483648.
  uint32_t sum = 0;
  int32_t len = array_length(const_cast<int32_t*>(vec));
  for (int32_t i = 0; i < len; i++) sum += static_cast<uint32_t>(vec[i]);
  return static_cast<int32_t>(sum);
}

namespace {

template <class T>
void vector_to_array(RArray<T>& array, const T* vec) {
  if (!vec) DEBUG("vector_to_array: uninitialised vector is suspicious");
  int32_t len = array_length(const_cast<T*>(vec));
  // Handled apart because 0 .. len - 1 would give the bounds 0 .. -1, not the -1 .. -1 that stands
  // for empty.
  if (len == 0) {
    array.redim(-1, -1);
    return;
  }
  array.redim(0, len - 1);
  for (int32_t i = 0; i < len; i++) array[i] = vec[i];
}

template <class T>
void array_to_vector(T*& vec, const RArray<T>& array) {
  int lb = array.lb();
  int ub = array.ub();
  // Any other lower bound is reported, and the caller still gets a valid, empty vector.
  if (lb != -1 && lb != 0) {
    showbug(("array_to_vector: bad array size " + std::to_string(lb) + " TO " + std::to_string(ub))
                .c_str());
    V_NEW(vec, 0, 2);
    return;
  }
  // Bounds 0 .. 2 give length 3; the empty -1 .. -1 gives length 0 and the loop does not run. With
  // a lower bound of -1 and a larger upper one, the element at -1 is left out.
  V_NEW(vec, ub + 1, 2);
  for (int i = 0; i <= ub; i++) vec[i] = array[i];
}

}  // namespace

void VECTOR_TO_ARRAY(RArray<int32_t>& array, const int32_t* vec) { vector_to_array(array, vec); }
void VECTOR_TO_ARRAY(RArray<std::string>& array, const std::string* vec) {
  vector_to_array(array, vec);
}
void ARRAY_TO_VECTOR(int32_t*& vec, const RArray<int32_t>& array) { array_to_vector(vec, array); }
void ARRAY_TO_VECTOR(std::string*& vec, const RArray<std::string>& array) {
  array_to_vector(vec, array);
}

}  // namespace pk
