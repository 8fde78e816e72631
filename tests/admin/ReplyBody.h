// Builds administration reply bodies byte by byte for tests: big-endian
// numbers, column descriptors and cells, and deliberately broken forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumvo::testsupport {

inline std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be16(uint16_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be64(uint64_t v) {
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}
// The big-endian number in bytes[at .. at + 4).
inline uint32_t fromBe32(const std::string& bytes, size_t at = 0) {
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) v = (v << 8) | uint8_t(bytes.at(i));
    return v;
}

struct Column {
    int type;
    std::string name;
};

inline std::string descriptor(const Column& c) {
    std::string name = c.name + '\0';
    return std::string(1, '\0') + static_cast<char>(c.type) + '\0' + be32(uint32_t(name.size())) +
           name;
}

inline std::string cell(const std::string& value) {
    return be32(uint32_t(value.size())) + value;
}
inline std::string textCell(const std::string& text) {
    return cell(text + '\0');
}

// kind, columns, rows, extra, reserved, descriptor offset
inline std::string bodyHeader(uint16_t columns, uint32_t rows, char kind = 's', uint32_t extra = 0,
                              uint32_t offset = 0) {
    return std::string(1, '\0') + kind + be16(columns) + be32(rows) + be32(extra) + be32(0) +
           be32(offset);
}

// A well-formed result set; rows hold encoded cells.
inline std::string resultSet(const std::vector<Column>& columns,
                             const std::vector<std::vector<std::string>>& rows) {
    std::string body = bodyHeader(uint16_t(columns.size()), uint32_t(rows.size()));
    for (const auto& c : columns) body += descriptor(c);
    for (const auto& row : rows)
        for (const auto& cellBytes : row) body += cellBytes;
    return body;
}

// The 16-byte reply header: reserved, body length, status, error number.
inline std::string replyHeader(uint32_t bodyLength, uint32_t status = 0, uint32_t error = 0) {
    return be32(0) + be32(bodyLength) + be32(status) + be32(error);
}

}  // namespace lumvo::testsupport
