#pragma once

class MetaStoreNotifierBase;

// A component that reports committed remote updates to a notifier.
class MetaStoreNotifierClient
{
public:
    virtual ~MetaStoreNotifierClient() = default;

    // The notifier is not owned; null stops the reports.
    virtual void SetNotifier(MetaStoreNotifierBase* notifier) = 0;
};
