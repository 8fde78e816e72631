// Building a folder list from a source's LIST result.
#include <map>

#include "charset/TextConversions.h"
#include "engine/FolderListImpl.h"
#include "engine/FolderNames.h"

namespace lumvo::migration {

using simpleimapclient::FolderInfo;

namespace {

// Lower-cased, this is a key of folderClassMap, so folders built here get type 0.
const wchar_t kContainerClass[] = L"IPF.Note";

// A zero delimiter means a flat listing: no name has a parent then.
bool hasDelimiter(const std::string& name, char delimiter) {
    return delimiter != '\0' && name.find(delimiter) != std::string::npos;
}

std::wstring folderText(const std::string& name) {
    return logText(utf7MToUnicode(name));
}

}  // namespace

// A name that ends in its delimiter gives an empty text: "Mail/" has nothing after the last "/".
// The builder uses that to recognise such names.
std::string getLastSubfolder(const std::string& name, char delimiter) {
    if (!hasDelimiter(name, delimiter)) return name;
    return name.substr(name.rfind(delimiter) + 1);
}

void removeSeparatorFromEndOfFolderName(std::string& name, char delimiter) {
    if (delimiter != '\0' && !name.empty() && name.back() == delimiter) name.pop_back();
}

// "a/b/c" gives "a/b". Both "/a" and "a" give an empty text, so a caller that must tell them apart
// asks hasDelimiter first.
std::string removeLastSubFolder(const std::string& name, char delimiter) {
    if (!hasDelimiter(name, delimiter)) return std::string();
    return name.substr(0, name.rfind(delimiter));
}

std::string removeFirstParentFolder(const std::string& name, char delimiter) {
    if (!hasDelimiter(name, delimiter)) return std::string();
    return name.substr(name.find(delimiter) + 1);
}

namespace {

// A record's own delimiter, or the listing's for one that has none of its own.
char delimiterOf(const FolderInfo& folder, char listDelimiter) {
    return folder.delimiter == FolderInfo::kListDelimiter ? listDelimiter
                                                          : static_cast<char>(folder.delimiter);
}

}  // namespace

// Works in three passes: drop empty and repeated names, gather all ancestors of the rest, then lay
// the listed records over the gathered ones. The vector is rewritten in place.
void completeFoldersHierarchy(boost::shared_ptr<Logger> logger, std::vector<FolderInfo>& folders,
                              char listDelimiter) {
    if (!logger) logger.reset(new Logger);
    Logger& log = *logger;
    std::vector<FolderInfo> listed;
    std::map<std::string, std::size_t> positions;
    for (const FolderInfo& folder : folders) {
        if (folder.name.empty()) {
            LUMVO_LOG_DEBUG(log, L"Dropped a folder without a name from FolderList");
            continue;
        }
        // The map holds an index into listed, not a pointer, since listed may move its elements as
        // it grows. For a repeated name emplace changes nothing and hands back the first entry.
        const auto position = positions.emplace(folder.name, listed.size());
        if (!position.second) {
            LUMVO_LOG_DEBUGF(log, L"Dropped repeated folder '%s' from FolderList",
                             folderText(folder.name));
            listed[position.first->second].selectable |= folder.selectable;
            continue;
        }
        listed.push_back(folder);
    }

    std::map<std::string, FolderInfo> byName;  // byte order of the names
    for (const FolderInfo& folder : listed) {
        const char delimiter = delimiterOf(folder, listDelimiter);
        // Without this, "Mail/" would be taken as a path of its own before its parent "Mail" is
        // reached.
        std::string path = folder.name;
        removeSeparatorFromEndOfFolderName(path, delimiter);
        // Once a path is there, so are all its ancestors.
        while (!path.empty() && byName.find(path) == byName.end()) {
            FolderInfo parent;
            parent.name = path;
            parent.selectable = false;
            parent.delimiter = folder.delimiter;
            byName.emplace(path, parent);
            path = removeLastSubFolder(path, delimiter);
        }
    }
    // Has to follow the loop above, which enters listed names as non-selectable too; here their
    // real records replace those. If "a/b/c" is the whole listing, the loop enters "a/b/c", "a/b"
    // and "a", this line restores "a/b/c", and the count added is 3 - 1 = 2.
    for (const FolderInfo& folder : listed) byName[folder.name] = folder;

    const std::size_t added = byName.size() - listed.size();
    if (added == 0) {
        // The swap is needed even when no parent was added, because listed lacks the dropped
        // records.
        folders.swap(listed);
        return;
    }
    LUMVO_LOG_DEBUGF(log, L"Added %d parent folders to FolderList", added);
    folders.clear();
    for (auto& entry : byName) folders.push_back(std::move(entry.second));
}

// Places the folders level by level, each parent before its children, so
// that a child's path can be built from its parent's.
class FolderListImpl::Builder {
public:
    Builder(FolderListImpl& list, Logger& logger, char delimiter)
        : list_(list), logger_(logger), delimiter_(delimiter) {}

    // First files each folder under its parent's source name, then walks down with two lists side
    // by side: the folders placed on this level and those that failed. Children of the first are
    // placed, children of the second skipped, and both results form the next level.
    bool build(const std::vector<FolderInfo>& folders) {
        std::vector<const FolderInfo*> topLevel;
        for (const FolderInfo& folder : folders) {
            const char delimiter = delimiterOf(folder, delimiter_);
            if (hasDelimiter(folder.name, delimiter))
                children_[removeLastSubFolder(folder.name, delimiter)].push_back(&folder);
            else
                topLevel.push_back(&folder);
        }
        std::vector<Placed> level;
        std::vector<const FolderInfo*> failed;
        for (const FolderInfo* folder : topLevel)
            place(*folder, KUuid(), fixFolderName(folder->name, true), level, failed);
        // The failed list keeps the loop going too, so that the folders below a failed one are
        // still logged and counted. Child names are longer than their parent's, so the walk ends.
        while (!noIdentifiers_ && (!level.empty() || !failed.empty())) {
            std::vector<Placed> nextLevel;
            std::vector<const FolderInfo*> nextFailed;
            for (const Placed& parent : level) {
                // Looked up by source name, so a parent that was repaired or numbered on the
                // target still finds its children.
                for (const FolderInfo* child : childrenOf(parent.folder->name)) {
                    const char delimiter = delimiterOf(*child, delimiter_);
                    const std::string leaf = getLastSubfolder(child->name, delimiter);
                    if (leaf.empty())
                        dropNameEndingInDelimiter(*child, nextFailed);
                    else
                        place(*child, parent.guid, fixFolderName(leaf, false), nextLevel,
                              nextFailed);
                }
            }
            for (const FolderInfo* parent : failed)
                for (const FolderInfo* child : childrenOf(parent->name)) skip(*child, nextFailed);
            level.swap(nextLevel);
            failed.swap(nextFailed);
        }
        if (noIdentifiers_) {
            LUMVO_LOG_REPORT(logger_,
                             L"Unable to create folder identifiers: no secure random source "
                             L"answered");
            return false;
        }
        // A difference means that some folder hangs below a name that is not in the listing. "/a",
        // for example, is filed under the empty name, which no record has, so the walk never comes
        // to it.
        if (reached_ != folders.size() || list_.folders_.empty()) {
            LUMVO_LOG_DEBUG(logger_, L"Error processing folder tree");
            return false;
        }
        return true;
    }

private:
    // The pointers here and in children_ lead into the vector passed to build, which must stay
    // unchanged until build returns.
    struct Placed {
        const FolderInfo* folder;
        KUuid guid;
    };

    const std::vector<const FolderInfo*>& childrenOf(const std::string& name) const {
        static const std::vector<const FolderInfo*> none;
        const auto found = children_.find(name);
        return found == children_.end() ? none : found->second;
    }

    // An identifier from the source is kept and a new one made just for a null one. The new folder
    // goes into `placed` or `failed`, which decides how its children are treated; without an
    // identifier it goes into neither, and the flag ends the walk.
    void place(const FolderInfo& folder, const KUuid& parent, const std::wstring& targetName,
               std::vector<Placed>& placed, std::vector<const FolderInfo*>& failed) {
        ++reached_;
        const KUuid guid = folder.guid.isNull() ? KUuid::generate() : folder.guid;
        if (guid.isNull()) {
            noIdentifiers_ = true;
            return;
        }
        // The name passed is a single level, so nameIsPath is false and addFolder puts the
        // parent's path in front. A refusal can come, for example, from a source that gives two
        // folders the same identifier.
        if (list_.addFolder(guid, parent, targetName, utf7MToUnicode(folder.name), kContainerClass,
                            false, folder.selectable, folder.name)) {
            placed.push_back({&folder, guid});
            return;
        }
        LUMVO_LOG_DEBUGF(logger_, L"Error inserting folder '%s' to the folder list",
                         folderText(folder.name));
        ++list_.skipped_;
        failed.push_back(&folder);
    }

    // "Mail/" beside "Mail" names the parent once more, not a folder of
    // its own: not added, and not a failure.
    void dropNameEndingInDelimiter(const FolderInfo& folder,
                                   std::vector<const FolderInfo*>& failed) {
        ++reached_;
        LUMVO_LOG_DEBUGF(logger_,
                         L"Folder '%s' ends with its delimiter: not added to the folder list",
                         folderText(folder.name));
        // Listed as failed just for the sake of its children: "Mail//x" has the parent "Mail/", so
        // it is skipped and counted, while "Mail/" itself is not counted.
        failed.push_back(&folder);
    }

    // Adds the folder to the failed list in turn, which carries the skipping down through the
    // whole subtree.
    void skip(const FolderInfo& folder, std::vector<const FolderInfo*>& failed) {
        ++reached_;
        LUMVO_LOG_DEBUGF(logger_, L"Skipping folder '%s': its parent is not in the folder list",
                         folderText(folder.name));
        ++list_.skipped_;
        failed.push_back(&folder);
    }

    FolderListImpl& list_;
    Logger& logger_;
    char delimiter_;
    std::map<std::string, std::vector<const FolderInfo*>> children_;
    // Folders dealt with in whatever way: placed, refused, dropped or skipped. build compares it
    // with the size of the listing.
    std::size_t reached_ = 0;
    bool noIdentifiers_ = false;
};

bool FolderListImpl::createList(boost::shared_ptr<Logger> logger,
                                const std::vector<FolderInfo>& folders,
                                boost::shared_ptr<IFolderList>& out, char delimiter) {
    auto* list = new FolderListImpl(logger);
    // out owns the list from here on, so a false result still leaves the caller with a list,
    // possibly partly filled.
    out.reset(list);
    std::vector<FolderInfo> complete = folders;
    // Uses the list's own logger, which the constructor made non-null, and a copy of the records,
    // because completing the hierarchy rewrites them.
    completeFoldersHierarchy(list->logger_, complete, delimiter);
    return Builder(*list, *list->logger_, delimiter).build(complete);
}

}  // namespace lumvo::migration
