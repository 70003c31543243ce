/*
 * Lets lifecycle code run in tests without a window, on a private temporary folder and in-memory
 * settings. Building a host creates the folder and points the process environment at it. Tests
 * then steer the fake server through a scenario file and read back what it recorded. The
 * environment belongs to the whole process, so the host built last decides it and tests should use
 * one at a time. Captured text and dialogs are written under a lock, because lifecycle code also
 * calls the host from other threads.
 */
#pragma once

// Test doubles for the lifecycle: a host without a window (console captured, dialog scripted,
// settings in memory) inside its own temporary HOME, with the fake agent server copied beside a
// stand-in executable folder as `agentry-cli`.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "lifecycle_host.h"

namespace zentil::test {

namespace fs = std::filesystem;

class MemorySettings : public SettingsStore {
 public:
  std::optional<nlohmann::json> get(const std::string& key) override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return *it;
  }
  std::expected<void, std::string> set(const std::string& key, nlohmann::json value) override {
    // Setting null removes the key, so a later get reports it as absent instead of returning a
    // JSON null.
    if (value.is_null()) {
      values.erase(key);
    } else {
      values[key] = std::move(value);
    }
    return {};
  }
  std::expected<void, std::string> save() override {
    // A forced failure is not counted in `saves`, and the values set before it stay changed in
    // memory.
    if (save_error) return std::unexpected(*save_error);
    ++saves;
    return {};
  }
  nlohmann::json values = nlohmann::json::object();
  std::optional<std::string> save_error;
  int saves = 0;
};

class FakeHost : public LifecycleHost {
 public:
  FakeHost() {
    static int counter = 0;
    // The process id keeps parallel test programs apart and the counter keeps hosts within one
    // program apart. A folder left by an earlier process with the same id is cleared first.
    root = fs::temp_directory_path() /
           ("zentil-lifecycle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    for (auto* sub : {"bin", "home", "appdata", "localappdata", "local-data"}) fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "localappdata").c_str(), 1);
    ::unsetenv("AGENTRY_PORT");
    ::unsetenv("ZENTIL_SEARCH_API_KEY");
    ::setenv("FAKE_AGENTRY_SCENARIO", scenario_path().c_str(), 1);
    // The fake server exits with code 2 when its scenario cannot be read, so a default one must
    // exist before any test writes its own.
    write_scenario(nlohmann::json::object());
  }
  ~FakeHost() override { fs::remove_all(root); }

  // Copies the fake agent server beside the stand-in executable.
  void install_fake_server() {
    fs::copy_file(FAKE_AGENT_SERVER, root / "bin" / "agentry-cli", fs::copy_options::overwrite_existing);
  }
  fs::path scenario_path() const { return root / "scenario.json"; }
  fs::path record_path() const { return root / "record.jsonl"; }
  void write_scenario(nlohmann::json scenario) {
    // The record path is added to every scenario here, so a test that replaces the scenario cannot
    // lose the recording.
    scenario["record"] = record_path().string();
    std::ofstream(scenario_path()) << scenario.dump();
  }
  // Every line the fake server recorded, in order.
  std::vector<nlohmann::json> records() const {
    // If the server never ran, the file does not exist and the result is empty. A line that is not
    // valid JSON makes parse throw.
    std::vector<nlohmann::json> all;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
    return all;
  }
  // Keeps only the entries for program starts; those for health requests carry "auth" instead of
  // "argv".
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> all;
    for (auto& r : records())
      if (r.contains("argv")) all.push_back(r);
    return all;
  }

  std::expected<fs::path, std::string> sidecar_dir() override { return root / "bin"; }
  std::expected<fs::path, std::string> app_local_data_dir() override {
    if (local_data_error) return std::unexpected(*local_data_error);
    return root / "local-data";
  }
  // The pointer refers to a member, so it is valid only as long as this host lives.
  std::expected<SettingsStore*, std::string> open_settings() override {
    if (settings_error) return std::unexpected(*settings_error);
    return &settings;
  }
  bool ask(const std::string& title, const std::string& message, const std::string& confirm,
           const std::string& cancel) override {
    std::lock_guard lock(mutex);
    dialogs.push_back(title + "|" + message + "|" + confirm + "|" + cancel);
    // With no scripted answer left the dialog is declined, which ends the retry loop for a custom
    // URL. Two queued true values therefore mean two more probes before the local server is
    // chosen, if none of them succeeds.
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void out(std::string_view text) override {
    std::lock_guard lock(mutex);
    out_text.append(text);
  }
  void err(std::string_view text) override {
    std::lock_guard lock(mutex);
    err_text.append(text);
  }
  // All standard output comes before all error output, so the order of messages across the two
  // streams cannot be read from this text.
  std::string console() {
    std::lock_guard lock(mutex);
    return out_text + err_text;
  }
  std::string stdout_text() {
    std::lock_guard lock(mutex);
    return out_text;
  }
  std::string stderr_text() {
    std::lock_guard lock(mutex);
    return err_text;
  }

  fs::path root;
  MemorySettings settings;
  std::optional<std::string> settings_error;
  std::optional<std::string> local_data_error;
  std::deque<bool> answers;  // true: "Retry"
  std::vector<std::string> dialogs;
  std::mutex mutex;
  std::string out_text, err_text;
};

}  // namespace zentil::test
