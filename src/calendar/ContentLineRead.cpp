// Reading the content-line tree from a lexer, component by component.
#include "calendar/ContentLineLex.h"
#include "calendar/ContentLineTree.h"

namespace lumvo::mail {

namespace {

const char* const kQuotedPrintable = "QUOTED-PRINTABLE";

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A component name, which the writer puts on its BEGIN and END lines as it
// stands.
bool isName(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isNameCharacter(c)) return false;
    }
    return true;
}

// The name of the next line; false at the end of the input. A line that
// does not start with a name is passed over.
bool nextName(vcLex& lexer, std::string& name) {
    for (;;) {
        name.clear();
        if (lexer.getName(name)) return true;
        if (lexer.eof) return false;
        lexer.skipContent();
    }
}

std::string beginValue(vcLex& lexer) {
    std::string value;
    lexer.getTrimmedContent(value, false, false);
    return isName(value) ? value : std::string();
}

bool endValue(vcLex& lexer) {
    std::string value;
    return lexer.getContent(value, false, false);
}

void passOver(vcLex& lexer) {
    lexer.skipParams();
    lexer.skipContent();
}

// Passes over the rest of a component whose BEGIN was just read.
void skipComponent(vcLex& lexer) {
    std::string name;
    for (int open = 1; open > 0 && nextName(lexer, name);) {
        if (vcEqual(name, "BEGIN")) {
            if (!beginValue(lexer).empty()) ++open;
        } else if (vcEqual(name, "END")) {
            if (endValue(lexer)) --open;
        } else {
            passOver(lexer);
        }
    }
}

// The parameters of a property line into `line`; true when they ask for the
// value to be decoded as quoted-printable.
bool readParams(vcLex& lexer, vcLine& line) {
    bool quotedPrintable = false;
    std::string paramName;
    while (lexer.getParamName(paramName)) {
        std::vector<std::string> values;
        bool listed = lexer.getParamList(values);
        if (vcEqual(paramName, kQuotedPrintable)) {
            quotedPrintable = true;
            continue;
        }
        if (vcEqual(paramName, "ENCODING") && !values.empty() &&
            vcEqual(values.front(), kQuotedPrintable)) {
            // The value is stored decoded, so the encoding no longer holds.
            quotedPrintable = true;
            continue;
        }
        vcParam& param = line.newParam(paramName);
        if (listed) {
            for (std::string& v : values) param.addValue(vcValue(std::move(v)));
        }
    }
    return quotedPrintable;
}

}  // namespace

bool vcNode::read(vcLex& lexer, const std::string& wanted, std::string* method, bool inside) {
    if (!inside) clean();
    return readLines(lexer, wanted, method, inside, 0);
}

bool vcNode::readLines(vcLex& lexer, const std::string& wanted, std::string* method, bool inside,
                       int depth) {
    std::string lineName;
    while (nextName(lexer, lineName)) {
        if (vcEqual(lineName, "BEGIN")) {
            std::string value = beginValue(lexer);
            if (value.empty()) continue;
            if (inside) {
                if (depth + 1 >= kMaxDepth) {
                    skipComponent(lexer);
                    continue;
                }
                nodes.emplace_back();
                nodes.back().name = value;
                nodes.back().readLines(lexer, "", method, true, depth + 1);
            } else if (wanted.empty() || vcEqual(value, wanted)) {
                name = value;
                inside = true;
            }
        } else if (vcEqual(lineName, "END")) {
            if (endValue(lexer) && inside) return true;
        } else if (!inside) {
            std::string value;
            if (method != nullptr && vcEqual(lineName, "METHOD")) {
                lexer.getTrimmedContent(value, false, false);
                if (!value.empty()) *method = value;
            } else {
                passOver(lexer);
            }
        } else {
            vcLine& line = fetchItem(lineName).newLine();
            bool quotedPrintable = readParams(lexer, line);
            std::string value;
            if (lexer.getContent(value, quotedPrintable, vcIsStructured(lineName))) {
                line.value = std::move(value);
            }
        }
    }
    return inside;
}

}  // namespace lumvo::mail
