#pragma once

// Test support: a HostOS that records every call in order, as one line of text per call, and
// can be told to throw from its next calls. Not thread-safe: for tests that call it from one
// thread (the test actor system's).
//
//     RecordingHostOS host;
//     ...                                          // code under test calls the host
//     EXPECT_EQ(host.calls, (std::vector<std::string>{"FileChanged a/b 1:7"}));

#include "FileSystem/Client/HostOS.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class RecordingHostOS : public HostOS
{
public:
    // "<operation without its Notify/On prefix> <arguments separated by blanks>"; a path is
    // written as its generic string, an id in its text form.
    std::vector<std::string> calls;
    // The number of coming calls that record themselves and then throw std::runtime_error
    // "host failure".
    int failNext = 0;

    void OnMounted(const boost::filesystem::path& mountPoint) override
    {
        Record("Mounted", mountPoint.generic_string());
    }
    void OnHostEventA() override { Record("HostEventA"); }
    void OnUnmounted() override { Record("Unmounted"); }
    void NotifyFileChanged(const boost::filesystem::path& path, const FileId& id) override
    {
        Record("FileChanged", path.generic_string(), id);
    }
    void NotifyFileRemoved(const boost::filesystem::path& path, const FileId& id) override
    {
        Record("FileRemoved", path.generic_string(), id);
    }
    void NotifyMetadataChanged(const boost::filesystem::path& path) override
    {
        Record("MetadataChanged", path.generic_string());
    }
    void NotifyAttributeChanged(const boost::filesystem::path& path, const FileId& id,
                                const std::string& attributeName) override
    {
        Record("AttributeChanged", path.generic_string(), id, attributeName);
    }
    void NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                   const std::vector<std::string>& added) override
    {
        Record("VisiblePathsChanged", Join(removed), Join(added));
    }
    void NotifySharesChanged(const ShareAccessList& shares, bool shareOnlyView) override
    {
        Record("SharesChanged", shares.size(), shareOnlyView);
    }
    void NotifyCacheStateChanged(bool state) override { Record("CacheStateChanged", state); }
    void NotifyEntryEvicted(const FileId& id) override { Record("EntryEvicted", id); }
    void OnHostFlagB(bool flag) override { Record("HostFlagB", flag); }
    void NotifyConnectionStateChanged(bool connected) override
    {
        Record("ConnectionStateChanged", connected);
    }
    void NotifyAllInvalidated() override { Record("AllInvalidated"); }

private:
    static std::string Join(const std::vector<std::string>& items)
    {
        std::string text = "[";
        for (const std::string& item : items)
        {
            text += (text.size() > 1 ? "," : "") + item;
        }
        return text + "]";
    }

    template <typename... Args>
    void Record(const char* operation, const Args&... args)
    {
        std::ostringstream line;
        line << operation;
        ((line << ' ' << args), ...);
        calls.push_back(line.str());
        if (failNext > 0)
        {
            --failNext;
            throw std::runtime_error("host failure");
        }
    }
};
