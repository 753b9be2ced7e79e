// Tests of the bounded copies into fixed-width fields and the
// letter-case-blind comparison.
#include "common/text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Eight bytes past each capacity are checked to catch a write just beyond the field.
constexpr size_t kGuard = 8;

// A field of capacity bytes followed by guard bytes that must stay '#'.
struct GuardedField {
  char bytes[64];
  // After the strcpy, every byte past start's NUL is still '#'. Capacity plus kGuard must stay
  // within the 64 bytes.
  explicit GuardedField(const char *start = "") {
    std::memset(bytes, '#', sizeof bytes);
    std::strcpy(bytes, start);
  }
  bool GuardIntact(size_t capacity) const {
    for (size_t i = capacity; i < capacity + kGuard; ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

// The result is 0 when src fits with its NUL and 1 when it was cut. "Bill" with capacity 4 becomes
// "Bil" plus NUL and returns 1. A nullptr src gives an empty field and 0.
TEST(CopyFieldTest, CopiesOrCutsWithinCapacity) {
  struct Row {
    const char *src;
    size_t capacity;
    int result;
    const char *expected;
  } rows[] = {
      {"Bill", 8, 0, "Bill"}, {"Bill", 5, 0, "Bill"},  // exactly fits with its NUL
      {"Bill", 4, 1, "Bil"},                           // one short
      {"Bill", 1, 1, ""},     {"", 1, 0, ""},         {nullptr, 4, 0, ""},
  };
  for (const Row &row : rows) {
    GuardedField field;
    EXPECT_EQ(CopyField(field.bytes, row.capacity, row.src), row.result)
        << row.src << " " << row.capacity;
    EXPECT_STREQ(field.bytes, row.expected);
    EXPECT_TRUE(field.GuardIntact(row.capacity)) << row.capacity;
  }
}

TEST(CopyFieldTest, CapacityZeroWritesNothing) {
  char byte = '#';
  // With capacity 0 nothing is written. The result is 1 only when there was something to copy.
  EXPECT_EQ(CopyField(&byte, 0, "x"), 1);
  EXPECT_EQ(CopyField(&byte, 0, ""), 0);
  EXPECT_EQ(CopyFieldN(&byte, 0, "x", 0), 0);
  EXPECT_EQ(byte, '#');
}

// The copy ends at length or at a NUL, whichever comes first. The result is 1 only when capacity
// cut it: "abcdef" with length 6 and capacity 4 gives "abc".
TEST(CopyFieldTest, CopyFieldNStopsAtLengthOrNul) {
  struct Row {
    const char *src;
    size_t length;
    size_t capacity;
    int result;
    const char *expected;
  } rows[] = {
      {"abcdef", 3, 8, 0, "abc"}, {"ab\0cd", 5, 8, 0, "ab"}, {"abcdef", 6, 4, 1, "abc"},
      {"abcdef", 3, 4, 0, "abc"}, {"abcdef", 0, 4, 0, ""},
  };
  for (const Row &row : rows) {
    GuardedField field;
    EXPECT_EQ(CopyFieldN(field.bytes, row.capacity, row.src, row.length), row.result) << row.src;
    EXPECT_STREQ(field.bytes, row.expected);
    EXPECT_TRUE(field.GuardIntact(row.capacity));
  }
  // The source need not be terminated within length.
  const char unterminated[3] = {'x', 'y', 'z'};
  GuardedField field;
  EXPECT_EQ(CopyFieldN(field.bytes, 8, unterminated, sizeof unterminated), 0);
  EXPECT_STREQ(field.bytes, "xyz");
}

// Bytes below 0x20 and 0x7F each become one blank; bytes above 0x7F are copied as they are.
// Cutting and capacity 0 behave as for CopyField.
TEST(CopyPrintableTest, ControlCharactersBecomeBlanksWithinCapacity) {
  struct Row {
    const char *src;
    size_t capacity;
    int result;
    const char *expected;
  } rows[] = {
      {"Bill\n12-13-26 10:00 Paged: Ann", 40, 0, "Bill 12-13-26 10:00 Paged: Ann"},
      {"\r\t\x01\x1f\x7f", 40, 0, "     "},
      {"Ann\x1b[2J", 40, 0, "Ann [2J"},
      {"\x80\xe9 kept", 40, 0, "\x80\xe9 kept"},  // bytes above DEL are text
      {" ~", 40, 0, " ~"},
      {"ab\ncd", 4, 1, "ab "},  // cut like CopyField
      {nullptr, 4, 0, ""},
  };
  for (const Row &row : rows) {
    GuardedField field;
    EXPECT_EQ(CopyPrintable(field.bytes, row.capacity, row.src), row.result);
    EXPECT_STREQ(field.bytes, row.expected);
    EXPECT_TRUE(field.GuardIntact(row.capacity));
  }
  GuardedField untouched("#");
  EXPECT_EQ(CopyPrintable(untouched.bytes, 0, "x"), 1);
  EXPECT_EQ(untouched.bytes[0], '#');
}

// Appends after the existing NUL. "abcd" plus "e" with capacity 5 has no room left, so the field
// is kept and 1 is returned.
TEST(AppendFieldTest, AppendsOrCutsWithinCapacity) {
  struct Row {
    const char *start;
    const char *src;
    size_t capacity;
    int result;
    const char *expected;
  } rows[] = {
      {"ab", "cd", 8, 0, "abcd"},  {"ab", "cd", 5, 0, "abcd"}, {"ab", "cdef", 5, 1, "abcd"},
      {"abcd", "e", 5, 1, "abcd"}, {"", "xyz", 3, 1, "xy"},    {"ab", nullptr, 8, 0, "ab"},
  };
  for (const Row &row : rows) {
    GuardedField field(row.start);
    EXPECT_EQ(AppendField(field.bytes, row.capacity, row.src), row.result) << row.start;
    EXPECT_STREQ(field.bytes, row.expected);
    EXPECT_TRUE(field.GuardIntact(row.capacity));
  }
}

TEST(AppendFieldTest, UnterminatedFieldIsLeftAlone) {
  char field[6] = {'a', 'b', 'c', 'd', '#', '#'};
  // With no NUL within capacity 4, AppendField returns 1 and writes no byte.
  EXPECT_EQ(AppendField(field, 4, "x"), 1);
  EXPECT_EQ(std::string(field, 6), "abcd##");
}

// Only letters fold, so '[' and '{' stay unequal. Any nullptr makes the result 0, even two
// nullptrs.
TEST(EqualNoCaseTest, Cases) {
  struct Row {
    const char *a;
    const char *b;
    int equal;
  } rows[] = {
      {"Bill", "bILL", 1},
      {"", "", 1},
      {"Bill", "Bil", 0},
      {"Bil", "Bill", 0},
      {"COM1", "com1", 1},
      {"a-b_c", "A-B_C", 1},
      {"[", "{", 0},  // 0x5B and 0x7B differ by the
                      // case bit but are not letters
      {nullptr, "x", 0},
      {"x", nullptr, 0},
      {nullptr, nullptr, 0},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(EqualNoCase(row.a, row.b), row.equal)
        << (row.a ? row.a : "(null)") << " / " << (row.b ? row.b : "(null)");
  }
}

// Counts characters up to the NUL, but never more than capacity; capacity 0 gives 0 without
// reading.
TEST(BoundedLengthTest, StopsAtCapacity) {
  EXPECT_EQ(BoundedLength("abc", 8), 3u);
  EXPECT_EQ(BoundedLength("abcdef", 4), 4u);
  EXPECT_EQ(BoundedLength("", 4), 0u);
  EXPECT_EQ(BoundedLength("abc", 0), 0u);
}

}  // namespace
