// Building blocks of ZuvoDuClient's statements, shared by its two sources:
// a statement text with escaped values, a result that frees itself, and
// typed cell reads.
//
// Statement: raw() appends text as it is (constants and numbers only);
// quoted() and doubleQuoted() append a value between single or double
// quotes with a backslash before each quote of that kind and each
// backslash. A value holding a NUL marks the statement refused: the text
// would end there on the wire and say something else.
//
// QueryResult frees its result on every path. readNumber needs exactly 4
// bytes; readText reads into `size` bytes and stops at the first NUL.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admin/ZuvoDuClient.h"
#include "admin/ZuvoduQuery.h"

namespace lumvo::zuvodu {

class ZuvoDuClient::Statement {
public:
    explicit Statement(const char* text) : text_(text) {}
    Statement& raw(const std::string& text) {
        text_ += text;
        return *this;
    }
    Statement& quoted(const std::string& value) { return enclose(value, '\''); }
    Statement& doubleQuoted(const std::string& value) { return enclose(value, '"'); }
    const std::string& text() const { return text_; }
    bool refused() const { return refused_; }

private:
    Statement& enclose(const std::string& value, char quote) {
        if (value.find('\0') != std::string::npos) refused_ = true;
        text_ += quote;
        for (char c : value) {
            if (c == quote || c == '\\') text_ += '\\';
            text_ += c;
        }
        text_ += quote;
        return *this;
    }

    std::string text_;
    bool refused_ = false;
};

namespace detail {

class QueryResult {
public:
    QueryResult() { std::memset(&result, 0, sizeof result); }
    ~QueryResult() { zuvodu_free_result(&result); }
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;

    int rows() const { return result.valid ? result.rows : 0; }
    zuvodu_query_result result;
};

inline bool readNumber(QueryResult& r, int row, int column, uint32_t& value) {
    uint32_t number = 0;
    int length = sizeof number;
    if (zuvodu_read_result(&r.result, row, column, &number, &length) != 0 ||
        length != sizeof number)
        return false;
    value = number;
    return true;
}

inline bool readText(QueryResult& r, int row, int column, size_t size, std::string& text) {
    std::vector<char> buffer(size, '\0');
    int length = static_cast<int>(size);
    if (zuvodu_read_result(&r.result, row, column, buffer.data(), &length) != 0) return false;
    text.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(length)));
    return true;
}

// The raw bytes of a cell (as many as it holds), read through a buffer of
// `size` bytes.
inline bool readBytes(QueryResult& r, int row, int column, size_t size,
                      std::vector<unsigned char>& bytes) {
    bytes.assign(size, 0);
    int length = static_cast<int>(size);
    if (zuvodu_read_result(&r.result, row, column, bytes.data(), &length) != 0) return false;
    bytes.resize(static_cast<size_t>(length));
    return true;
}

}  // namespace detail
}  // namespace lumvo::zuvodu
