#pragma once

#include "LiveWatchFakes.h"
#include "livewatch/LiveDiskWatchStore.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "platform/UserDefaults.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace bv = brimvale;
namespace fs = std::filesystem;
namespace test = brimvale::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t MiB = 1'048'576;

} // namespace

/// The model with a fake clock, event source and measurer, on a temporary home.
class LiveDiskWatchViewModel : public test::TempHomeTest
{
protected:
    ~LiveDiskWatchViewModel() override
    {
        model.reset();
        measurer.release();
        // Measurements still on the pool use the fake measurer.
        QThreadPool::globalInstance()->waitForDone();
    }

    bv::LiveDiskWatchViewModel& make(bool monitoring = true, double pollingSeconds = 60)
    {
        model.reset();
        bv::LiveDiskWatchViewModel::Environment environment{std::make_unique<test::FakeEventSource>(source),
                                                            clock};
        model = std::make_unique<bv::LiveDiskWatchViewModel>(defaults, monitoring, measurer.measure(),
                                                             std::chrono::duration<double>(pollingSeconds),
                                                             nullptr, std::move(environment));
        return *model;
    }

    /// A new folder below the scratch folder, with its links resolved.
    fs::path folder(const std::string& name, std::optional<std::int64_t> size = 10 * MiB)
    {
        const fs::path path = tempHome.scratch() / name;
        fs::create_directories(path);
        const fs::path resolved = fs::canonical(path);
        measurer.setSize(resolved, size);
        return resolved;
    }

    /// Runs queued calls and waits until no refresh runs.
    void settle()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::waitUntil([&] { return !model->isRefreshing(); }));
        QCoreApplication::processEvents();
    }

    /// Waits until a measurement is waiting in the held measurer.
    void waitForHeldMeasurement()
    {
        ASSERT_TRUE(test::waitUntil([&] { return measurer.waitingCount() == 1; }));
    }

    const bv::LiveDiskWatchFolder& watched(const fs::path& path) const
    {
        for (const auto& folder : model->folders()) {
            if (folder.path == path)
                return folder;
        }
        throw std::logic_error("not watched: " + path.native());
    }

    std::size_t callsFor(const fs::path& path) const
    {
        const auto calls = measurer.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), path));
    }

    /// What the store holds under `key` once the model's saves are written.
    std::optional<QByteArray> stored(const QString& key) const
    {
        if (model)
            model->store().waitForWrites();
        return defaults.dataValue(key);
    }

    void deliver(const std::vector<fs::path>& paths) { test::FakeEventSource::deliver(*source, paths); }

    bv::UserDefaults defaults{tempHome.configHome() / "Brimvale/defaults.json"};
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::FakeEventSource::State> source = std::make_shared<test::FakeEventSource::State>();
    test::FakeMeasurer measurer;
    std::unique_ptr<bv::LiveDiskWatchViewModel> model;
};
