/*
 * Turns column values into the bytes of a record as the format lays them out: a header whose own
 * length is a varint, then one serial-type varint per column, then the column bodies in the same
 * order. `storedForm` picks each column's serial type and numeric bits once. `recordSize`,
 * `indexEntrySize` and `appendRecord` all add up the same varint and body lengths, so the size
 * computed before a record is placed matches the bytes appended later.
 */
#include "scan/DatabasePageWriter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

// The format's variable-length integers and records: the bytes of one row or index entry, made before it
// has a page.
namespace brimvale::dbpage {

std::size_t varintLength(std::uint64_t value)
{
    // A value that uses any of its top eight bits needs the nine-byte form; below that each byte
    // carries seven bits, so 300 (two groups of seven) takes 2 bytes.
    if (value & (std::uint64_t{0xff000000} << 32))
        return 9;
    std::size_t length = 1;
    while (value >>= 7)
        ++length;
    return length;
}

std::uint8_t* writeVarint(std::uint8_t* at, std::uint64_t value)
{
    // Nine-byte form: the last byte holds the low eight bits whole, and the eight bytes before it
    // hold seven bits each, all flagged as continuing.
    if (value & (std::uint64_t{0xff000000} << 32)) {
        at[8] = static_cast<std::uint8_t>(value);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            at[i] = static_cast<std::uint8_t>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        return at + 9;
    }
    if (value <= 0x7f) {
        *at = static_cast<std::uint8_t>(value);
        return at + 1;
    }
    const std::size_t length = varintLength(value);
    // Fills from the last byte back, with the low group last and unflagged: 300 becomes 0x82 0x2c.
    for (std::size_t i = length; i-- > 0;) {
        at[i] = static_cast<std::uint8_t>((value & 0x7f) | (i + 1 == length ? 0 : 0x80));
        value >>= 7;
    }
    return at + length;
}

void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t bytes[9];
    out.insert(out.end(), bytes, writeVarint(bytes, value));
}

namespace {

std::size_t integerBytes(std::uint32_t serialType)
{
    return fixedValueBytes[serialType];
}

} // namespace

std::uint32_t integerSerialType(std::int64_t value)
{
    // A negative value is measured by its complement, so -128 gives 127 and fits the same smallest
    // type as 127.
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (magnitude <= 127)
        return (value & 1) == value ? 8 + static_cast<std::uint32_t>(value) : 1;
    if (magnitude <= 32767)
        return 2;
    if (magnitude <= 8388607)
        return 3;
    if (magnitude <= 2147483647)
        return 4;
    if (magnitude <= 0x7fffffffffff)
        return 5;
    return 6;
}

namespace {

// How a column value is stored: its serial type and, for numbers, its bits.
struct Stored
{
    std::uint32_t serialType;
    std::uint64_t bits;
};

Stored storedForm(const Column& column)
{
    switch (column.kind) {
    case Column::Kind::null:
        return {0, 0};
    case Column::Kind::integer:
        return {integerSerialType(column.integer), static_cast<std::uint64_t>(column.integer)};
    case Column::Kind::real: {
        // A REAL column keeps a whole number within six bytes' range as an integer; the library turns it back
        // into a real when it reads the column. Anything else is a real of eight bytes; NaN is NULL.
        const double value = column.real;
        if (std::isnan(value))
            return {0, 0};
        constexpr double lowest = -9223372036854775808.0;
        // Values out of int64 range are clamped before the cast, which would otherwise be
        // undefined. The test below then sends clamped values and every fraction to the eight-byte
        // real. For example, 3.0 becomes integer 3 with type 1.
        const std::int64_t whole = value <= lowest    ? std::numeric_limits<std::int64_t>::min()
                                   : value >= -lowest ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(value);
        if (value == static_cast<double>(whole) && whole > std::numeric_limits<std::int64_t>::min() &&
            whole < std::numeric_limits<std::int64_t>::max()) {
            if (integerSerialType(whole) != 6)
                return {integerSerialType(whole), static_cast<std::uint64_t>(whole)};
            // A whole number that would need the eight-byte integer type stays an eight-byte real.
            return {7, std::bit_cast<std::uint64_t>(static_cast<double>(whole))};
        }
        return {7, std::bit_cast<std::uint64_t>(value)};
    }
    case Column::Kind::text:
        // Text serial types are odd numbers from 13, so a 5-byte text gets 23; the two parts count
        // as one value.
        return {static_cast<std::uint32_t>(2 * (column.textLength + column.text2Length) + 13), 0};
    }
    // A kind outside the enum is stored as NULL.
    return {0, 0};
}

std::size_t bodySize(const Column& column, const Stored& stored)
{
    if (column.kind == Column::Kind::text)
        return column.textLength + column.text2Length;
    return stored.serialType == 7 ? 8 : integerBytes(stored.serialType);
}

// The record header's size, which counts its own varint.
std::size_t headerTotal(std::size_t serialBytes)
{
    std::size_t total = serialBytes + 1;
    // The header length includes its own varint, which can push the total up: 127 serial bytes
    // give 128, whose varint needs 2 bytes, so the header is 129.
    while (varintLength(total) + serialBytes > total)
        total = serialBytes + varintLength(total);
    return total;
}

constexpr std::size_t maximumColumns = 16;

} // namespace

std::size_t indexEntrySize(bool textNull, std::size_t textLength, std::int64_t integer)
{
    const std::uint32_t integerType = integerSerialType(integer);
    // A NULL text's serial type 0 takes one byte. The sum matches what recordSize gives for a text
    // column and an integer column, without building Columns.
    const std::size_t textSerial = textNull ? 1 : varintLength(2 * textLength + 13);
    return headerTotal(textSerial + varintLength(integerType)) + (textNull ? 0 : textLength) +
           integerBytes(integerType);
}

std::size_t recordSize(std::span<const Column> columns)
{
    std::size_t serialBytes = 0;
    std::size_t body = 0;
    for (const Column& column : columns) {
        const Stored stored = storedForm(column);
        serialBytes += varintLength(stored.serialType);
        body += bodySize(column, stored);
    }
    return headerTotal(serialBytes) + body;
}

void appendRecord(std::vector<std::uint8_t>& out, std::span<const Column> columns)
{
    // The stored forms go into a fixed array of this many entries, so longer rows are refused
    // before the array is indexed.
    if (columns.size() > maximumColumns)
        throw std::length_error("too many columns");
    Stored stored[maximumColumns];
    std::size_t serialBytes = 0;
    std::size_t body = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        stored[i] = storedForm(columns[i]);
        serialBytes += varintLength(stored[i].serialType);
        body += bodySize(columns[i], stored[i]);
    }
    const std::size_t header = headerTotal(serialBytes);
    const std::size_t start = out.size();
    // Sized in one step from the same sums recordSize makes, so the writes below stay within the
    // new bytes.
    out.resize(start + header + body);
    std::uint8_t* at = out.data() + start;
    at = writeVarint(at, header);
    for (std::size_t i = 0; i < columns.size(); ++i)
        at = writeVarint(at, stored[i].serialType);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        if (column.kind == Column::Kind::text) {
            if (column.textLength)
                std::memcpy(at, column.text, column.textLength);
            at += column.textLength;
            if (column.text2Length)
                std::memcpy(at, column.text2, column.text2Length);
            at += column.text2Length;
        } else if (stored[i].serialType != 0) {
            const std::size_t bytes = stored[i].serialType == 7 ? 8 : integerBytes(stored[i].serialType);
            // Numbers are written most significant byte first, keeping only as many low bytes as
            // the serial type allows; NULL (type 0) writes nothing.
            for (std::size_t b = bytes; b-- > 0;)
                *at++ = static_cast<std::uint8_t>(stored[i].bits >> (8 * b));
        }
    }
}

} // namespace brimvale::dbpage
