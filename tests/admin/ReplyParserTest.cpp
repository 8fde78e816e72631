#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ReplyBody.h"
#include "admin/ZuvoduErrors.h"
#include "admin/ZuvoduQuery.h"
#include "support/Process.h"

namespace lumvo::zuvodu {
namespace {

using namespace lumvo::testsupport;

// Parses a copy of `bytes` as the client would after reading it.
class Parsed {
public:
    explicit Parsed(const std::string& bytes) {
        char* body = static_cast<char*>(std::malloc(bytes.size() ? bytes.size() : 1));
        std::memcpy(body, bytes.data(), bytes.size());
        code = detail::parseReplyBody(body, uint32_t(bytes.size()), &result);
    }
    ~Parsed() { zuvodu_free_result(&result); }
    int code;
    zuvodu_query_result result;
};

std::string cellText(zuvodu_query_result& r, int row, int column) {
    char buffer[256] = {};
    int length = sizeof buffer;
    if (zuvodu_read_result(&r, row, column, buffer, &length) != 0) return "<error>";
    return std::string(buffer, strnlen(buffer, size_t(length)));
}

uint32_t cellNumber(zuvodu_query_result& r, int row, int column) {
    uint32_t value = 0;
    int length = sizeof value;
    EXPECT_EQ(zuvodu_read_result(&r, row, column, &value, &length), 0);
    return value;
}

TEST(ReplyParserTest, ResultSetCellsAndTypes) {
    const std::string list = be32(2) + "ab" + be32(1) + "c" + be32(0);
    Parsed p(resultSet({{1, "ProductName"}, {2, "Enabled"}, {3, "Size"}, {8, "Items"}, {7, "Port"}},
                       {{textCell("Lumvo MailServer"), cell(be32(7)),
                         cell(be64(0x0102030405060708ull)), cell(list), cell(be16(143))},
                        {textCell("second"), cell(be32(0xFFFFFFFEu)), cell(be64(1)), cell(be32(0)),
                         cell(be16(8143))}}));
    ASSERT_EQ(p.code, 0);
    auto& r = p.result;
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.kind, 's');
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.columns, 5);
    EXPECT_EQ(cellText(r, 0, 0), "Lumvo MailServer");
    EXPECT_EQ(cellText(r, 1, 0), "second");
    EXPECT_EQ(cellNumber(r, 0, 1), 7u);
    EXPECT_EQ(cellNumber(r, 1, 1), 0xFFFFFFFEu);
    uint64_t big = 0;
    int length = sizeof big;
    ASSERT_EQ(zuvodu_read_result(&r, 0, 2, &big, &length), 0);
    EXPECT_EQ(big, 0x0102030405060708ull);
    // Lists get their item lengths in host order; 2-byte numbers stay as sent.
    char items[32];
    length = sizeof items;
    ASSERT_EQ(zuvodu_read_result(&r, 0, 3, items, &length), 0);
    ASSERT_EQ(length, 15);
    uint32_t first;
    std::memcpy(&first, items, 4);
    EXPECT_EQ(first, 2u);
    unsigned char port[2];
    length = 2;
    ASSERT_EQ(zuvodu_read_result(&r, 1, 4, port, &length), 0);
    EXPECT_EQ(port[0] * 256 + port[1], 8143);

    zuvodu_column_desc desc;
    ASSERT_EQ(zuvodu_get_column_desc(&r, 3, &desc), 0);
    EXPECT_EQ(desc.type, 8);
    EXPECT_STREQ(desc.name, "Items");
    EXPECT_EQ(zuvodu_get_column_desc(&r, 5, &desc), ZUVODU_ERR_BAD_REPLY);
    EXPECT_EQ(zuvodu_get_column_index(&r, "productname"), 0);
    EXPECT_EQ(zuvodu_get_column_index(&r, "PORT"), 4);
    EXPECT_EQ(zuvodu_get_column_index(&r, "Missing"), -1);
    EXPECT_EQ(zuvodu_get_column_index(&r, nullptr), -1);
}

TEST(ReplyParserTest, CellReadBoundsAndBufferSize) {
    Parsed p(resultSet({{4, "Raw"}}, {{cell(std::string(12, 'z'))}}));
    ASSERT_EQ(p.code, 0);
    char buffer[12];
    int length = 4;
    EXPECT_EQ(zuvodu_read_result(&p.result, 0, 0, buffer, &length), ZUVODU_ERR_BUFFER);
    EXPECT_EQ(length, 12);
    length = 12;
    EXPECT_EQ(zuvodu_read_result(&p.result, 0, 0, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, 12), std::string(12, 'z'));
    const struct { int row, column; } outside[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& o : outside) {
        length = 12;
        EXPECT_EQ(zuvodu_read_result(&p.result, o.row, o.column, buffer, &length),
                  ZUVODU_ERR_BAD_REPLY)
            << o.row << "," << o.column;
    }
}

TEST(ReplyParserTest, OtherKindsAndEmptySets) {
    {
        Parsed p(bodyHeader(0, 3, 'u', 9));
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.result.valid, 1);
        EXPECT_EQ(p.result.kind, 'u');
        EXPECT_EQ(p.result.rows, 3);
        EXPECT_EQ(p.result.extra, 9);
        EXPECT_EQ(p.result.rowTable, nullptr);
        char b[4];
        int length = 4;
        EXPECT_EQ(zuvodu_read_result(&p.result, 0, 0, b, &length), ZUVODU_ERR_BAD_REPLY);
    }
    {
        Parsed p(bodyHeader(0, 0).substr(0, 16));
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.result.valid, 1);
        EXPECT_EQ(p.result.rows, 0);
    }
    {
        // Columns but no rows: a select that matched nothing.
        Parsed p(resultSet({{1, "Domain"}}, {}));
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.result.rows, 0);
        EXPECT_EQ(p.result.columns, 1);
    }
}

TEST(ReplyParserTest, MalformedBodiesAreRefused) {
    const std::string good =
        resultSet({{1, "Name"}, {2, "Value"}}, {{textCell("x"), cell(be32(1))}});
    std::string cellPastEnd = resultSet({{1, "Name"}}, {});
    cellPastEnd.replace(4, 4, be32(1));  // one row announced...
    cellPastEnd += be32(100) + "short";  // ...whose cell claims 100 bytes
    std::string descriptorPastEnd =
        bodyHeader(1, 0) + std::string(1, '\0') + '\1' + '\0' + be32(1000) + "Name";
    const struct {
        const char* label;
        std::string body;
    } cases[] = {
        {"empty body", ""},
        {"shorter than its counts", good.substr(0, 7)},
        {"16 bytes announcing a row", bodyHeader(0, 1).substr(0, 16)},
        {"16 bytes announcing a column", bodyHeader(1, 0).substr(0, 16)},
        {"offset field cut", good.substr(0, 18)},
        {"offset past the end", bodyHeader(1, 1, 's', 0, 0x7FFFFFF0u) + descriptor({1, "A"})},
        {"descriptor name past the end", descriptorPastEnd},
        {"name without NUL",
         bodyHeader(1, 0) + std::string(1, '\0') + '\1' + '\0' + be32(4) + "Name"},
        {"cell past the end", cellPastEnd},
        {"rows without columns", bodyHeader(0, 5) + "xxxx"},
        {"oversized row count", bodyHeader(1, 0xFFFFFFFFu) + descriptor({1, "A"}) + textCell("a")},
        {"row count beyond the body", bodyHeader(1, 1000) + descriptor({1, "A"}) + textCell("a")},
        {"short last cell", good.substr(0, good.size() - 2)},
        {"text without NUL", resultSet({{1, "Name"}}, {{cell("abc")}})},
        {"number shorter than its type", resultSet({{2, "N"}}, {{cell("ab")}})},
        {"64-bit number of 4 bytes", resultSet({{3, "N"}}, {{cell(be32(1))}})},
        {"list without its end item", resultSet({{8, "L"}}, {{cell(be32(2) + "ab")}})},
        {"list item past the cell", resultSet({{8, "L"}}, {{cell(be32(9) + "ab" + be32(0))}})},
    };
    for (const auto& c : cases) {
        Parsed p(c.body);
        EXPECT_EQ(p.code, ZUVODU_ERR_BAD_REPLY) << c.label;
        EXPECT_EQ(p.result.valid, 0) << c.label;
        EXPECT_EQ(p.result.body, nullptr) << c.label;
    }
}

TEST(ReplyParserTest, BodyBuiltByPythonParses) {
    // An independent encoder of the same layout.
    auto py = lumvo::testsupport::runPython(
        "import struct,sys\n"
        "def desc(t,n):\n"
        "    n=n.encode()+b'\\0'\n"
        "    return b'\\0'+bytes([t])+b'\\0'+struct.pack('>I',len(n))+n\n"
        "def cell(v): return struct.pack('>I',len(v))+v\n"
        "b=b'\\0s'+struct.pack('>HIIII',3,1,0,0,4)+b'pad!'\n"
        "b+=desc(1,'ProductName')+desc(1,'Version')+desc(2,'Mode')\n"
        "b+=cell(b'Lumvo MailServer\\0')+cell(b'6.7.3\\0')+cell(struct.pack('>I',2))\n"
        "sys.stdout.write(b.hex())\n");
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::string bytes;
    for (size_t i = 0; i + 1 < py.out.size(); i += 2)
        bytes += static_cast<char>(std::stoi(py.out.substr(i, 2), nullptr, 16));
    Parsed p(bytes);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(cellText(p.result, 0, 0), "Lumvo MailServer");
    EXPECT_EQ(cellText(p.result, 0, 1), "6.7.3");
    EXPECT_EQ(cellNumber(p.result, 0, 2), 2u);
}

TEST(ReplyParserTest, SortByColumn) {
    Parsed p(resultSet({{1, "Name"}, {2, "N"}}, {{textCell("beta"), cell(be32(30))},
                                                 {cell(""), cell(be32(5))},
                                                 {textCell("Alpha"), cell(be32(20))},
                                                 {textCell("gamma"), cell(be32(10))}}));
    ASSERT_EQ(p.code, 0);
    ASSERT_EQ(zuvodu_sort_result(&p.result, 0, 0), 0);
    EXPECT_EQ(cellText(p.result, 0, 0), "Alpha");
    EXPECT_EQ(cellText(p.result, 1, 0), "beta");
    EXPECT_EQ(cellText(p.result, 2, 0), "gamma");
    EXPECT_EQ(cellText(p.result, 3, 0), "");  // empty values last
    ASSERT_EQ(zuvodu_sort_result(&p.result, 1, 0), 0);
    EXPECT_EQ(cellNumber(p.result, 0, 1), 5u);
    EXPECT_EQ(cellNumber(p.result, 3, 1), 30u);
    EXPECT_EQ(zuvodu_sort_result(&p.result, 2, 0), ZUVODU_ERR_BAD_REPLY);
}

TEST(ReplyParserTest, FreedResultIsInvalid) {
    Parsed p(resultSet({{1, "A"}}, {{textCell("a")}}));
    zuvodu_free_result(&p.result);
    EXPECT_EQ(p.result.valid, 0);
    EXPECT_EQ(zuvodu_get_column_index(&p.result, "A"), -1);
    EXPECT_EQ(zuvodu_free_result(&p.result), 0);  // a second free does nothing
}

}  // namespace
}  // namespace lumvo::zuvodu
