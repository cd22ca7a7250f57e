/*
 * Holds the status, error and confirmation sentences of the cloud meeting library as compile-time
 * string views, one constant per case. Each constant is `inline constexpr`, so every file that
 * includes this header shares one definition and can use the value in constant expressions.
 * Because the English sentence is itself the key looked up in the localisation table, changing a
 * word changes the key, and the table entry has to change with it.
 */
#pragma once

#include <string_view>

// The status sentences of the cloud meeting library, as keys of the localisation table.
namespace nuvel::cloud_sentences {

// Reads as a cached meeting whose lease has run out; it sends the user online to refresh rather
// than showing the copy.
inline constexpr std::string_view leaseExpired =
    "This cached meeting's access lease expired. Connect and refresh to verify your access.";

// The library-level sentences begin here, for the list of meetings as a whole rather than one open
// meeting.
inline constexpr std::string_view librarySignIn = "Sign in again to refresh your meeting library.";
inline constexpr std::string_view libraryAccessRemoved =
    "Your access to this workspace was removed. Local unsent recordings are preserved.";
inline constexpr std::string_view libraryOffline = "Offline. Search and review are limited to authorized "
                                                   "cached content under this workspace\u2019s access lease.";
// These two sentences are for library search: one for results cut short, one for a search
// attempted without a connection.
inline constexpr std::string_view searchTruncated = "More matches exist. Refine your search.";
inline constexpr std::string_view searchOffline =
    "Library search needs a connection. Find still searches the open meeting.";

// The meeting-level sentences begin here, about reading one open meeting.
inline constexpr std::string_view meetingRemoved = "This meeting was deleted or your access was removed.";
inline constexpr std::string_view meetingSignIn = "Sign in again to read this meeting.";
inline constexpr std::string_view meetingOffline =
    "Offline. Showing the last authorized copy when its access lease is valid.";
inline constexpr std::string_view notesUnavailable =
    "The transcript is ready. Notes are still unavailable; refresh to try again.";

// The sentences about a transcript correction all tell the user that the draft is kept, whichever
// way the save failed.
inline constexpr std::string_view draftNotSaved =
    "Your correction could not be saved on this Mac. Keep the draft open.";
inline constexpr std::string_view correctionConflict =
    "The transcript changed on another device. Your draft is preserved. Refresh, compare, and apply your "
    "correction to the current version.";
inline constexpr std::string_view correctionNotSent =
    "Correction not sent. Your draft is saved on this Mac; retry when online.";

// The audio sentences separate removed access, expired audio and a failed load.
inline constexpr std::string_view audioAccessRemoved = "Your audio access was removed.";
inline constexpr std::string_view audioExpired =
    "Audio has expired. The transcript and notes are still available.";
inline constexpr std::string_view audioNotLoaded =
    "Audio could not be loaded. Check your connection and access.";

// The sentences for the sharing changes begin here; the failure sentences among them each end with
// what the user should check.
inline constexpr std::string_view sharingUpdated = "Sharing updated. Private notes were not included.";
inline constexpr std::string_view sharingFailed =
    "Sharing could not be changed. Check your permission and connection.";
inline constexpr std::string_view linkCreated =
    "View-only link created. Copy it now; its address is shown only once.";
// Unlike linkFailed, this one says the link exists and only the list beside it is stale.
inline constexpr std::string_view linkListNotRefreshed =
    "Your new link is ready to copy. The sharing list could not be refreshed.";
inline constexpr std::string_view linkFailed =
    "The link could not be created. Check your plan, permission and connection.";
inline constexpr std::string_view linkNotRevoked =
    "The link could not be revoked. Check your permission and connection.";
inline constexpr std::string_view renameFailed =
    "The meeting title could not be changed. Check your permission and connection.";
inline constexpr std::string_view deleteFailed = "The meeting could not be deleted. Please try again.";
// Told to a screen reader once the service has deleted the meeting, which the window shows only
// by its row going.
inline constexpr std::string_view meetingDeleted = "Meeting deleted from Nuvel.";
// Told to a screen reader for the changes the window shows only by a row going from the closed
// sharing sheet, or not at all (CloudMeetingState::QuietChange).
inline constexpr std::string_view guestAccessRevoked = "Access revoked for %@.";
// Unlike guestAccessRevoked, it takes no placeholder, so it needs no value when formatted.
inline constexpr std::string_view memberAccessRevoked = "Access revoked.";
// Spoken for a link revocation the window may show only by a row going.
inline constexpr std::string_view linkRevoked = "View-only link revoked.";
// Spoken after an export, repeating that private notes stay out.
inline constexpr std::string_view meetingExported = "Meeting exported. Private notes were not included.";

// The delete confirmation the window shows for `DeleteConfirmation`.
inline constexpr std::string_view deleteQuestion = "Delete this meeting from Nuvel?";
// The body text of the delete confirmation, under deleteQuestion.
inline constexpr std::string_view deleteExplanation =
    "This removes the shared transcript, notes and server audio. Unsent local recordings and separately "
    "exported files are preserved.";
// The labels of the confirmation's two buttons, confirming and cancelling.
inline constexpr std::string_view deleteButton = "Delete meeting";
inline constexpr std::string_view cancelButton = "Cancel";

// The export is refused when the transcript timings are incomplete.
inline constexpr std::string_view exportUnavailable =
    "This export is unavailable because transcript timings are incomplete.";

// Reports a failed change to how long server audio is kept.
inline constexpr std::string_view retentionFailed =
    "Server audio retention could not be changed. Check your permission and connection.";
// The wording allows for some cached meetings being removed and others not.
inline constexpr std::string_view cacheNotCleared =
    "The cached cloud meetings could not all be removed from this Mac. Please try again.";

} // namespace nuvel::cloud_sentences
