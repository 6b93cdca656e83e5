// The bytes of the IEEE-695 debugging records that the reader and the
// writer share: record openers and the forms of numbers and names.
#pragma once

#include <cstdint>

enum ieee_record_byte : uint8_t {
  IEEE_NN = 0xf0,   // name: number index, id name
  IEEE_ATN = 0xf1,  // attribute, followed by IEEE_NAME_MARK
  IEEE_TY = 0xf2,   // type definition
  IEEE_BB = 0xf8,   // block begin
  IEEE_BE = 0xf9,   // block end
  IEEE_ASN = 0xe2,  // assignment, followed by IEEE_NAME_MARK
  IEEE_NAME_MARK = 0xce,
};

// A number is one byte below 0x80, or 0x80 + n and n bytes of value.
constexpr uint8_t IEEE_NUMBER_MAX_SHORT = 0x7f;
constexpr uint8_t IEEE_NUMBER_LONG = 0x80;
constexpr unsigned IEEE_NUMBER_MAX_BYTES = 8;
// An id is a length byte below 0x80, or one of these and a longer length.
constexpr uint8_t IEEE_ID_LENGTH_8 = 0xde;
constexpr uint8_t IEEE_ID_LENGTH_16 = 0xdf;

// Attributes of ATN records.
enum ieee_attribute : unsigned {
  IEEE_ATN_AUTOMATIC = 1,
  IEEE_ATN_REGISTER = 2,
  IEEE_ATN_STATIC = 3,
  IEEE_ATN_LINE = 7,
  IEEE_ATN_GLOBAL = 8,
  IEEE_ATN_MISC = 62,
  IEEE_ATN_TEXT = 65,  // the ATN65 record: a text for a name index
};

// The kind of an attribute-62 group of C++ records.
constexpr unsigned IEEE_MISC_CPLUS = 80;
// The dummy block that holds a unit's C++ records.
constexpr const char IEEE_CPLUS_BLOCK_NAME[] = "__XRYCPP";
