#pragma once

// The branches of the front end's state tree that the core writes. Every writer names its path
// through these, and the protocol reference (docs/PROTOCOL.md) lists the same branches, so that a
// front-end developer reads what the program writes.
//
// A branch whose entries are keyed writes them below itself: "/boards" and "/boards/~s<id>",
// "/props/~i<route id>" and anything a page writes below its own entry.

#include <array>
#include <string_view>

namespace tuvel_library::state_paths {

inline constexpr std::string_view kRouter = "/router";
// The props of all routes (reset as one), and "/props/~i<route id>" of one route.
inline constexpr std::string_view kProps = "/props";
inline constexpr std::string_view kActions = "/actions";  // "/actions/~i<action id>"
inline constexpr std::string_view kBoards = "/boards";
inline constexpr std::string_view kVboards = "/vboards";
inline constexpr std::string_view kCollections = "/collections";
inline constexpr std::string_view kTags = "/tags";
inline constexpr std::string_view kSettings = "/settings";
inline constexpr std::string_view kSettingsHosts = "/settings/hosts";
inline constexpr std::string_view kSettingsLayout = "/settings/layout";
inline constexpr std::string_view kSettingsPreferences = "/settings/preferences";
inline constexpr std::string_view kTasks = "/tasks";        // "/tasks/~s<task id>"
inline constexpr std::string_view kFetching = "/fetching";  // "/fetching/~s<pin id>"
inline constexpr std::string_view kNotifications = "/notifications";
inline constexpr std::string_view kInspector = "/inspector";
inline constexpr std::string_view kSidebar = "/sidebar";
inline constexpr std::string_view kRecentTags = "/recent-tags";
inline constexpr std::string_view kRecentColors = "/recent-colors";
inline constexpr std::string_view kWsConnected = "/status/ws-connected";
inline constexpr std::string_view kSyncing = "/status/syncing";
inline constexpr std::string_view kNetwork = "/network";
inline constexpr std::string_view kAuth = "/auth";
inline constexpr std::string_view kToken = "/token";
inline constexpr std::string_view kUnnamedBoard = "/unnamed/board";
inline constexpr std::string_view kUnnamedCollection = "/unnamed/collection";

// Every path the core writes, in the reference's form: a keyed entry is its branch followed by
// "/~i" (a number key) or "/~s" (a text key); what a page writes below its route's props entry
// belongs to that entry.
inline constexpr std::array<std::string_view, 30> kWritten = {
    kRouter,         kProps,
    "/props/~i",     "/actions/~i",
    kBoards,         "/boards/~s",
    kVboards,        "/vboards/~s",
    kCollections,    "/collections/~s",
    kTags,           "/tags/~s",
    kSettings,       kSettingsHosts,
    kSettingsLayout, kSettingsPreferences,
    "/tasks/~s",     "/fetching/~s",
    kNotifications,  kInspector,
    kSidebar,        kRecentTags,
    kRecentColors,   kWsConnected,
    kSyncing,        kNetwork,
    kAuth,           kToken,
    kUnnamedBoard,   kUnnamedCollection,
};

}  // namespace tuvel_library::state_paths
