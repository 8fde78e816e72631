// A folder list written out for comparison: each folder, depth first in the
// list's own order, as "<target path> <- <decoded source name>" (UTF-8),
// with " (noselect)" for a folder that holds no messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/TextConversions.h"
#include "engine/IFolderList.h"

namespace lumvo::testsupport {

struct FolderTree {
    std::vector<std::string> lines;
    std::vector<std::string> sourceNames;  // the raw names, in the same order
};

inline void walkFolders(migration::IFolderList& list, const mailserver::common::KUuid& parent,
                        FolderTree& tree) {
    std::list<mailserver::common::KUuid> children;
    EXPECT_TRUE(list.getSubfolders(parent, children));
    for (const auto& child : children) {
        std::wstring name, imapName;
        bool selectable = false;
        std::string sourceName;
        EXPECT_TRUE(list.getFolderName(child, name, imapName));
        EXPECT_TRUE(list.getIsFolderSelectable(child, selectable));
        EXPECT_TRUE(list.getFolderSourceName(child, sourceName));
        tree.lines.push_back(migration::unicodeToUtf8(name) + " <- " +
                             migration::unicodeToUtf8(imapName) +
                             (selectable ? "" : " (noselect)"));
        tree.sourceNames.push_back(sourceName);
        walkFolders(list, child, tree);
    }
}

inline FolderTree treeOf(migration::IFolderList& list) {
    FolderTree tree;
    walkFolders(list, mailserver::common::KUuid(), tree);
    return tree;
}

}  // namespace lumvo::testsupport
