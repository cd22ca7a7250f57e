/*
 * Builds one synthetic three-hour meeting document for benchmarks from a caller's vocabulary and
 * access: a transcript of evenly spaced words across four speakers, a correction record for every
 * 50th word, and a fixed summary.
 */
#pragma once

#include "NuvelKit/meetings/NativeMeetingDocument.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nuvel::bench {

constexpr int meetingWordCount = 30000;
constexpr std::int64_t meetingMS = 3 * 3600 * 1000;

// A three-hour meeting of `meetingWordCount` words drawn from `vocabulary`, in four speakers'
// turns, with every 50th word corrected; no notes.
inline NativeMeetingDocument threeHourMeeting(const std::vector<std::string>& vocabulary,
                                              const MeetingAccess& access) {
    MeetingTranscript transcript;
    transcript.version = 1;
    for (int s = 1; s <= 4; ++s)
        transcript.speakers["S" + std::to_string(s)] = MeetingSpeaker{"Speaker " + std::to_string(s)};
    MeetingJSON::Array corrections;
    // 10,800,000 ms over 30,000 words gives 360 ms per word.
    const std::int64_t step = meetingMS / meetingWordCount;
    for (int i = 0; i < meetingWordCount; ++i) {
        const std::string id = "w" + std::to_string(i);
        // Words cycle through the vocabulary by i*7 + i/13, which must be non-empty. Each word
        // ends 40 ms before the next starts (0 to 320 ms, then 360 ms). The speaker changes every
        // 40 words, S1 to S4 and back.
        transcript.words.push_back(
            MeetingWord{id, vocabulary[std::size_t(i * 7 + i / 13) % vocabulary.size()], i * step,
                        i * step + step - 40, "S" + std::to_string(1 + (i / 40) % 4), std::nullopt});
        // Words 0, 50, 100 and so on, 600 in all.
        if (i % 50 == 0)
            corrections.push_back(MeetingJSON::object(
                {{"id", MeetingJSON::string(id)}, {"from", MeetingJSON::string("before")}}));
    }
    NativeMeetingDocument document;
    // 10800.0 seconds is the same three hours as meetingMS.
    document.summary = MeetingSummary{"mt_bench", "Three hours", "ready", std::nullopt, 7,           access,
                                      "",         10800.0,       false,   1772445600,   std::nullopt};
    document.transcript =
        MeetingTranscriptDocument::make("corrected", 7, meetingMS, std::move(transcript), access);
    document.transcript.corrections = MeetingJSON::array(std::move(corrections));
    return document;
}

} // namespace nuvel::bench
