// Long values inline, on one page and in chains, and the damage a chain can carry.
#include "jet/long_value.h"

#include <gtest/gtest.h>

#include "tests/jet/page_builder.h"

namespace {

using namespace testing_support;
const jet::Format& kF = jet::FormatFor(jet::JetVersion::kJet4);

// Builds the 12-byte field header and then any inline data: length with form flags, page << 8 |
// row, and a zero word. Field(12, 1, 1) points at 0x101, page 1 row 1.
std::string Field(uint32_t head, uint32_t page, uint8_t row, const std::string& inline_data = "") {
  return Le32(head) + Le32(page << 8 | row) + Le32(0) + inline_data;
}

// The 9 is the page number given to the bytes. The span borrows field's memory, so field must
// outlive the read; the result is a copy.
std::string Read(jet::Pager& pager, const std::string& field) {
  const jet::Bytes b(jet::ByteSpan(reinterpret_cast<const uint8_t*>(field.data()), field.size()), 9);
  const std::vector<uint8_t> v = jet::ReadLongValue(pager, kF, b);
  return std::string(v.begin(), v.end());
}

// Page 0 is all zeros, so a pointer to it meets something other than a data page. Each part of a
// chain starts with a 4-byte pointer to the next part, and 0 ends the chain.
class JetLongValue : public ::testing::Test {
 protected:
  // Page 1: rows "whole value" and a chain's first part pointing at page 2 row 0;
  // page 2: the chain's second part, then a row pointing at itself.
  JetLongValue()
      : pager_(PagesFile({std::string(kF.page_size, '\0'),
                          DataPage(kF, jet::kLongValueTag,
                                   {{"whole value"}, {Le32(2u << 8 | 0) + "first "}}),
                          DataPage(kF, jet::kLongValueTag,
                                   {{Le32(0) + "second"}, {Le32(2u << 8 | 1) + "again "}})}),
               kF.page_size, false) {}
  jet::Pager pager_;
};

TEST_F(JetLongValue, ReadsEachStorageForm) {
  // A head without a form flag means a chain. Length 12 takes "first " and "second" whole, 6 bytes
  // each; length 8 takes 6 and then 2, giving "first se".
  struct Case {
    const char* name;
    std::string field;
    std::string value;
  } cases[] = {
      {"empty field", "", ""},
      {"inline", Field(jet::kLongValueInline | 5, 0, 0, "hello"), "hello"},
      {"inline empty", Field(jet::kLongValueInline | 0, 0, 0), ""},
      {"single page", Field(jet::kLongValueSinglePage | 11, 1, 0), "whole value"},
      {"single page, shorter length", Field(jet::kLongValueSinglePage | 5, 1, 0), "whole"},
      {"chain of two pages", Field(12, 1, 1), "first second"},
      {"chain, stored length ends inside a part", Field(8, 1, 1), "first se"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(pager_, c.field), c.value);
  }
}

TEST_F(JetLongValue, DamagedFieldsAndChainsAreNamed) {
  // The chain from page 1 row 1 runs out after 6 + 6 = 12 of the 40 bytes asked for. The row that
  // points at itself yields 6 bytes a turn and would fill 100 bytes in 17 turns, so the repetition
  // itself has to be the error. 0x3FFFFFFF comes with a good pointer, which leaves only the length
  // to refuse.
  struct Case {
    const char* name;
    std::string field;
    const char* message;
  } cases[] = {
      {"field cut short", Field(jet::kLongValueInline | 5, 0, 0).substr(0, 7), "long value field out of range"},
      {"inline data cut short", Field(jet::kLongValueInline | 50, 0, 0, "abc"), "inline long value out of range"},
      {"single page row shorter than the length", Field(jet::kLongValueSinglePage | 500, 1, 0), "shorter than its stored length"},
      {"chain ends early", Field(40, 1, 1), "ends after 12"},
      {"chain loops", Field(100, 2, 1), "loop in a long value's chain"},
      {"length larger than the file", Field(0x3FFFFFFF, 1, 1), "larger than the file"},
      {"pointer beyond the file", Field(jet::kLongValueSinglePage | 5, 77, 0), "page 77: beyond the end of the file"},
      {"pointer to a missing row", Field(jet::kLongValueSinglePage | 5, 1, 9), "row 9 does not exist"},
      {"pointer to a page that is not a data page", Field(jet::kLongValueSinglePage | 5, 0, 0), "page 0: not a data page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(pager_, c.field);
      ADD_FAILURE() << "no error";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
