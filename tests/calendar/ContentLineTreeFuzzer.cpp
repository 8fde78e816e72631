// Any text read into a content-line tree and written back: never a crash,
// and the structure written is a fixpoint. Once a first round has dropped
// what cannot be written, reading and writing again keeps every component,
// property line and parameter. Values are left out of the comparison: the
// lexer decodes encoded words ("=?") in a value each time it reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "calendar/ContentLineLex.h"
#include "calendar/ContentLineTree.h"

using namespace lumvo::mail;

namespace {

vcNode read(const std::string& text) {
    std::istringstream in(text);
    vcIStreamLex lexer(in, "utf-8");
    vcNode node;
    std::string method;
    node.read(lexer, "", &method, false);
    return node;
}

std::string written(const vcNode& node) {
    std::string out;
    node.write(out);
    return out;
}

// What the writer writes of a tree, without the values of the lines.
std::string shape(const vcNode& node) {
    std::string properties;
    for (const vcItem& item : node.getItems()) {
        for (const vcLine& line : item.lines) {
            std::string content;
            mime_encode_content(line.value, content, false, false);
            if (vcValue(line.value).empty() || content.empty()) continue;
            std::string params;
            for (const vcParam& param : line.getParams()) param.write(params), params += ';';
            properties += item.getName() + params + "\n";
        }
    }
    std::string children;
    for (const vcNode& child : node.nodes) children += shape(child);
    if (properties.empty() && children.empty()) return "";
    return "BEGIN " + node.name + "\n" + properties + children + "END\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vcNode second = read(written(read(text)));
    vcNode third = read(written(second));
    if (shape(second) != shape(third)) std::abort();
    return 0;
}
