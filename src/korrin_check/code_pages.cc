/*
 * Holds the explanatory page of each finding code in a constant table and turns a page into plain
 * text for a terminal or into Markdown. The table runs parallel to all_codes, and a check at
 * compile time keeps the two in step, so the functions below can use a page's required parts
 * without testing them for null. A caller looks up the code_info and the code_page by name and
 * passes both to code_page_text or code_page_markdown. Both forms draw the rule, the repair line
 * and the heading from the same helpers, and both pass printf formats through shown_format, so
 * they differ in layout and not in content.
 */
#include "korrin_check/code_pages.h"

#include <cstring>
#include <iterator>

#include "korrin_check/codes.h"

namespace korrin {
namespace {

// The pages. A page's text is written for people who meet the finding in
// a report or a CI log: the rule with the section it is published in, what
// players do, the usual causes, and what korrin-fix does about it, each in
// a sentence or two. korrin-fix repairs only the container (pages, flags,
// sequence numbers, granule positions, serial numbers); it never changes an
// audio packet or a tag, so it repairs no codec or tag fault.
constexpr code_page pages[] = {
    // The file and the container.
    {.code = "file.open",
     .rule = "No format rule: a path named must be a file that can be opened for reading.",
     .players = "Nothing can read it: a player or library gets the same error from the system.",
     .causes = "A mistyped or moved path, a file without read permission, a broken symbolic "
               "link, a file removed between the walk that found it and its scan.",
     .repair = repair_no,
     .repair_note = "there is nothing to read.",
     .messages = {"Error opening input file \"%s\": %s\n"}},
    {.code = "file.read",
     .rule = "No format rule: every byte of the input must be readable to be checked.",
     .players = "Players stop at the failed read or skip past it; what was read before it is "
                "checked as usual, what lies after it is not.",
     .causes = "A failing disk or medium (an I/O error), a network file system that went away, "
               "a file cut short while it was read.",
     .repair = repair_no,
     .repair_note = "it needs every byte; copy what the medium still gives first.",
     .messages = {"Error reading input file \"%s\": %s\n"}},
    {.code = "file.out_of_memory",
     .rule = "No format rule: the scan keeps a few megabytes per file, and a little per stream.",
     .players = "Not a fault of the file as such; the rest of it is not checked, so faults in it "
                "may be missed.",
     .causes = "A machine short of memory, or a hostile file that begins a very great number of "
               "streams at once.",
     .repair = repair_no,
     .repair_note = "check the file again with more memory.",
     .messages = {"ERROR: Out of memory while reading \"%s\".\n"},
     .check_message = out_of_memory_while_checking},
    {.code = "file.no_ogg",
     .rule = "RFC 3533 section 6: an Ogg file is a sequence of pages, each beginning with the "
             "capture pattern \"OggS\" and protected by a CRC-32 checksum over the whole page; "
             "not one such page was found.",
     .players = "Players refuse the file or take it for another format by its content; a "
                "library's open call fails.",
     .causes = "A file of another format with an Ogg name (MP3, WAV or M4A renamed), an empty "
               "file, a download that saved an error page, a file whose every page is damaged.",
     .repair = repair_no,
     .repair_note = "nothing in it is repairable.",
     .messages = {"ERROR: No Ogg data found in file \"%s\".\nInput probably not Ogg.\n"}},
    {.code = "ogg.hole",
     .rule = "RFC 3533 section 6: pages follow one another with nothing between them; each "
             "begins with \"OggS\" and version 0, and its CRC-32 checksum (polynomial "
             "0x04C11DB7) must match, or the bytes are no page.",
     .players = "Demuxers resynchronise at the next capture pattern; the packets of a damaged "
                "page are lost, so players skip or click, and timing after it may be off.",
     .causes = "A tag (ID3v2, APE) written before or after the Ogg data, a flipped bit on a disk "
               "or in transfer, a file cut short, files joined with a partial page between "
               "them, a tag edit that left a stale checksum.",
     .repair = repair_partly,
     .repair_note = "drops bytes that are no page; corrects one flipped bit anywhere in a page "
                    "(\"correct bit B of byte N (checksum syndrome, unique in the page)\") "
                    "when one place alone explains its checksum and the page fits its stream "
                    "(wrong for a random error with odds of 8L/2^32 on an L-byte page: 1 in "
                    "131,072 at 4 KiB, 1 in 8,192 at 64 KiB; never for two flips up to 11,450 "
                    "bytes); --trust-payload recomputes a wrong checksum on a sound page.",
     .messages = {"WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. "
                  "Corrupted Ogg.\n"},
     .people_message = "WARNING: Hole in data (%lld bytes). Corrupted Ogg.\n"},
    {.code = "ogg.sequence_gap",
     .rule = "RFC 3533 section 6: each page of a logical stream carries a page sequence number "
             "one more than the page before it, so that a lost page can be detected.",
     .players = "Demuxers take it for lost data: a packet continued across the gap is dropped, "
                "and the decoder conceals the loss.",
     .causes = "Pages lost to damage or a cut, a live recording joined at a later page, an "
               "editor that removed pages, a remuxer that numbered pages badly.",
     .repair = repair_partly,
     .repair_note = "renumbers a single page that breaks an otherwise consecutive run; a real "
                    "loss of pages stays, reported with the duration lost.",
     .messages = {"WARNING: sequence number gap in stream %d. Got page %ld when expecting page "
                  "%ld. Indicates missing data.%s\n"}},
    // Logical streams and their placement.
    {.code = "stream.no_processor",
     .rule = "No format rule: the scan could not make a record for a new stream (memory).",
     .players = "Not a fault of the file as such; the scan of the file stops here.",
     .causes = "Memory ran out, usually on a hostile file that begins a very great number of "
               "streams.",
     .repair = repair_no,
     .repair_note = "check the file again with more memory.",
     .messages = {"Could not find a processor for stream, bailing\n"}},
    {.code = "stream.start",
     .rule = "RFC 3533 section 4: a logical stream begins with a page whose beginning-of-stream "
             "flag is set; its first packet identifies the codec (for Opus, \"OpusHead\", RFC "
             "7845 section 5.1).",
     .players = "Players choose the streams they can decode by this first packet.",
     .causes = "Every stream has one: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"New logical stream (#%d, serial: %08x): type %s\n"}},
    {.code = "stream.serial",
     .rule = "RFC 3533 section 6: the serial number is any 32-bit value, 0 and 0xFFFFFFFF "
             "included.",
     .players = "Most read such a stream well; programs that use 0 or -1 to mean \"no stream\" "
                "may mishandle it.",
     .causes = "An encoder or muxer that writes a fixed serial number instead of a random one; "
               "hand-made test files.",
     .repair = repair_not_needed,
     .repair_note = "the serial number is legal.",
     .messages = {"Note: Stream %d has serial number %d, which is legal but may cause problems "
                  "with some tools.\n"}},
    {.code = "stream.after_eos",
     .rule = "RFC 3533 section 4: a stream ends with the page that carries its end-of-stream "
             "flag; no page of that serial number may follow it.",
     .players = "Demuxers drop the later pages or take them for a new, broken stream: audio "
                "after the flag is usually not played, and the duration stops at the flag.",
     .causes = "Files joined with cat whose links share a serial number, a recorder that set "
               "the end flag on a page that was not the last, a stream resumed with the same "
               "serial number.",
     .repair = repair_yes,
     .repair_note = "clears an end flag on a page that is not its stream's last (the stream "
                    "goes on in the same serial number), and gives the later links of files "
                    "joined with cat new serial numbers that collide with none.",
     .messages = {"WARNING: illegally placed page(s) for logical stream %d\n"
                  "This indicates a corrupt Ogg file: Page found for stream after EOS flag.\n"}},
    {.code = "stream.muxing",
     .rule = "RFC 3533 section 4: streams multiplexed together all begin before any of their "
             "data pages (grouping); a stream may begin later only once every earlier stream "
             "has ended (chaining).",
     .players = "Players that follow chains miss the new stream or stop at it; seeking and the "
                "duration may be wrong. korrin does not analyse the new stream's pages.",
     .causes = "Files joined with cat where an earlier link lacks its end flag, a muxer that "
               "adds a stream in mid-file, live recordings spliced together.",
     .repair = repair_partly,
     .repair_note = "sets the missing end flag on an earlier stream's last page, which turns a "
                    "join of whole files into a valid chain; a stream that begins among open "
                    "ones stays.",
     .messages = {"WARNING: illegally placed page(s) for logical stream %d\n"
                  "This indicates a corrupt Ogg file: Ogg muxing constraints violated, new "
                  "stream before EOS of all previous streams.\n"}},
    {.code = "stream.bos_missing",
     .rule = "RFC 3533 section 6: the header type flag 0x02 (beginning of stream) is set on the "
             "first page of every logical stream.",
     .players = "Tolerant demuxers still read the stream; strict ones do not see a new stream "
                "and drop its pages.",
     .causes = "A muxer or editor that writes the flags wrongly, a file cut from a longer "
               "stream without rewriting its first page.",
     .repair = repair_yes,
     .repair_note = "sets the start flag on the stream's first page.",
     .messages = {"WARNING: stream start flag not set on stream %d\n"}},
    {.code = "stream.bos_mid_stream",
     .rule = "RFC 3533 section 6: only the first page of a logical stream carries the flag "
             "0x02 (beginning of stream).",
     .players = "Demuxers may take the page for the start of a new stream: they reset the "
                "decoder, read its packets as headers, or drop the page.",
     .causes = "Files joined with cat whose links share a serial number, a muxer that writes "
               "the flags wrongly.",
     .repair = repair_yes,
     .repair_note = "clears the start flag on the page.",
     .messages = {"WARNING: stream start flag found in mid-stream on stream %d\n"}},
    {.code = "stream.eos_missing",
     .rule = "RFC 3533 section 6: the header type flag 0x04 (end of stream) is set on the last "
             "page of every logical stream; only a live stream that never ends lacks it.",
     .players = "Players play the file but may not find its end for the duration, wait for "
                "more data, or not go on to a following chain link.",
     .causes = "A recording stopped in mid-page (a recorder or app that crashed or ran out of "
               "space), a download or copy cut short, a live stream saved to a file.",
     .repair = repair_yes,
     .repair_note = "sets the end flag on the stream's last page; a last page cut short is "
                    "dropped first, and for Opus the new last page gets the granule position "
                    "its packets give.",
     .messages = {"WARNING: EOS not set on stream %d (normal for live streams)\n"}},
    {.code = "stream.end",
     .rule = "RFC 3533 section 6: the flag 0x04 (end of stream) marks a stream's last page.",
     .players = "The stream is complete.",
     .causes = "Every stream that ends properly: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"Logical stream %d ended\n"}},
    {.code = "stream.no_packet",
     .rule = "RFC 3533 section 4 and RFC 7845 section 3: a stream's first page completes its "
             "first packet, the one that identifies the codec.",
     .players = "Demuxers cannot tell the stream's codec from its first page: they ignore the "
                "stream or misdetect it. korrin types it \"invalid\" and analyses none of it.",
     .causes = "A first page whose packet continues on the next (a header written across "
               "pages), a stream cut after its start, a first page with a sequence number "
               "other than 0.",
     .repair = repair_no,
     .repair_note = "a stream whose type cannot be told is not rewritten.",
     .messages = {"WARNING: Invalid header page, no packet found\n"}},
    {.code = "stream.multiple_packets",
     .rule = "RFC 7845 section 3: the identification header stands alone on the first page of "
             "an Opus stream; RFC 3533 section 4 has each codec's first page hold its "
             "identifying packet.",
     .players = "Most libraries read it; demuxers that type a stream from a first page of one "
                "packet fail or mistype it.",
     .causes = "A muxer that packs the comment header or the first audio packets onto the "
               "identification header's page.",
     .repair = repair_partly,
     .repair_note = "in an Opus stream, repaginates the header pages as RFC 7845 section 3 "
                    "lays them out, keeping every audio packet byte for byte; other codecs' "
                    "streams stay.",
     .messages = {"WARNING: Invalid header page in stream %d, contains multiple packets\n"}},
    {.code = "stream.hint",
     .rule = "None: korrin analyses Opus streams; Vorbis, Theora and Kate streams are placed "
             "and announced only.",
     .players = "Not a fault.",
     .causes = "A Vorbis, Theora or Kate stream in the file.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"Use dellwyn for more information on this file.\n"}},
    // Opus headers and comments.
    {.code = "opus.id_header.invalid",
     .rule = "RFC 7845 section 5.1: the identification header is \"OpusHead\", a version whose "
             "upper four bits are 0, a channel count of 1 or more, pre-skip, input rate, "
             "output gain and mapping family; family 0 has 1 or 2 channels, other families a "
             "stream count, a coupled count and a mapping table whose entries name decoded "
             "channels or 255; versions 0 and 1 end after the last field.",
     .players = "Players cannot set up the decoder: the stream is not played at all, or with a "
                "wrong channel layout.",
     .causes = "A damaged first page, a muxer writing another header version, a hand-built "
               "header with a wrong channel count or mapping table.",
     .repair = repair_no,
     .repair_note = "header fields are not rewritten.",
     .messages = {"WARNING: Could not decode Opus header packet %d - invalid Opus stream (%d)\n"}},
    {.code = "opus.id_header.low_preskip",
     .rule = "RFC 7845 sections 4.2 and 7: pre-skip is the number of samples a player discards "
             "at the start; an encoder should set it to its own delay (312 samples, 6.5 ms, for "
             "the reference encoder) plus any extra lead-in. Below 120 samples (2.5 ms) it "
             "covers no encoder's delay.",
     .players = "Players play the encoder's warm-up: a click or a few milliseconds of noise, "
                "and the audio shifted against its original.",
     .causes = "A muxer that writes a pre-skip of 0 (remuxed from another container without "
               "the codec delay), hand-made headers.",
     .repair = repair_no,
     .repair_note = "the right pre-skip cannot be told from the file.",
     .messages = {"WARNING: Implausibly low preskip in Opus stream (%d)\n"}},
    {.code = "opus.comment_header.invalid",
     .rule = "RFC 7845 section 5.2: the second packet of an Opus stream is the comment header, "
             "beginning with \"OpusTags\".",
     .players = "Players show no tags; strict libraries refuse the stream. korrin takes every "
                "later packet for the comment header and counts no audio.",
     .causes = "A second packet lost or damaged, a muxer that leaves the comment header out, "
               "a tag writer that wrote a broken header.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Could not decode OpusTags header packet %d - invalid Opus stream "
                  "(%d)\n"}},
    {.code = "opus.comment_header.corrupted",
     .rule = "RFC 7845 section 5.2: after the magic come a 32-bit little-endian vendor string "
             "length and the string, a 32-bit comment count, then each comment's 32-bit length "
             "and bytes, all within the packet.",
     .players = "Libraries drop the tags, or the comments after the bad length; some refuse "
                "the stream.",
     .causes = "A tag writer that updated a length wrongly, a comment header cut by damage, a "
               "hand edit.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"Invalid/corrupted comments in stream %d\n"}},
    {.code = "opus.vendor",
     .rule = "RFC 7845 section 5.2: the vendor string, in UTF-8, names the encoder.",
     .players = "Tag editors show it; playback does not use it.",
     .causes = "Every comment header: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"Encoded with %.*s\n"}},
    {.code = "opus.comments",
     .rule = "RFC 7845 section 5.2: a count of user comments follows the vendor string.",
     .players = "Not a fault.",
     .causes = "A comment header with one user comment or more.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"User comments section follows...\n"}},
    {.code = "opus.comment",
     .rule = "RFC 7845 section 5.2: each user comment is a field name, \"=\" and a value in "
             "UTF-8.",
     .players = "Players and tag editors show it.",
     .causes = "A well-formed user comment: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\t%s\n"}},
    {.code = "opus.comment.no_separator",
     .rule = "RFC 7845 section 5.2, with the comment format it takes from Vorbis: each user "
             "comment is a field name, \"=\" and a value.",
     .players = "Tag readers skip the comment or show it as a field without a name.",
     .causes = "A tag writer that stored a bare value, damaged comment bytes.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Comment %d in stream %d has invalid format, does not contain '=': "
                  "\"%s\"\n"}},
    {.code = "opus.comment.field_name",
     .rule = "RFC 7845 section 5.2, with the comment format it takes from Vorbis: a field name "
             "is ASCII 0x20 to 0x7D, \"=\" excepted, compared without case.",
     .players = "Tag readers skip the tag or keep it under a garbled name; strict ones drop the "
                "comment header.",
     .causes = "A tag writer that put accented letters, UTF-8 or a control byte in a field "
               "name; damage.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Invalid comment fieldname in comment %d (stream %d): \"%s\"\n"}},
    {.code = "opus.comment.utf8_lead",
     .rule = "RFC 7845 section 5.2 and RFC 3629 section 3: comment values are UTF-8, in which "
             "a byte 0x80 to 0xBF, 0xFE or 0xFF cannot begin a character.",
     .players = "Tag readers show replacement characters or garbled text, or drop the tag.",
     .causes = "A tag writer that stored Latin-1 or another legacy code page instead of UTF-8, "
               "tags converted from older formats without recoding.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Illegal UTF-8 sequence in comment %d (stream %d): length marker "
                  "wrong\n"}},
    {.code = "opus.comment.utf8_short",
     .rule = "RFC 7845 section 5.2 and RFC 3629 section 3: a lead byte announces the "
             "continuation bytes of its character, and the value must still hold them.",
     .players = "Tag readers show a replacement character at the end, or drop the tag.",
     .causes = "A tag writer that cut a value at a byte limit in the middle of a character; "
               "legacy encodings; damage.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Illegal UTF-8 sequence in comment %d (stream %d): too few bytes\n"}},
    {.code = "opus.comment.utf8",
     .rule = "RFC 7845 section 5.2 and RFC 3629 sections 3 and 4: well-formed UTF-8 has no "
             "overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, and "
             "never the bytes 0xC0, 0xC1 or 0xF5 and above. The same message, with \"(out of "
             "memory)\" for the sequence, says that memory ran out for showing the comment.",
     .players = "Tag readers show replacement characters or garbled text, or drop the tag.",
     .causes = "Legacy encodings read as UTF-8, surrogate pairs encoded one by one (CESU-8) by "
               "some tag writers, damage.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Illegal UTF-8 sequence in comment %d (stream %d): invalid sequence "
                  "\"%s\": %s\n"}},
    // Opus audio packets and granule positions.
    {.code = "opus.packet.header",
     .rule = "RFC 7845 section 3: an Opus stream has exactly two header packets, then audio "
             "packets only; a packet that begins \"Op\" is a header out of place (as audio, its "
             "TOC byte would describe 960 ms, past the 120 ms limit of RFC 6716 section 3.4).",
     .players = "Decoders reject it as audio (a dropout); some players read it as the headers "
                "of a new stream.",
     .causes = "Files joined without new streams, a muxer that repeats the headers inside the "
               "stream (as for broadcast).",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Invalid packet or misplaced header in stream %d\n"}},
    {.code = "opus.packet.empty",
     .rule = "RFC 6716 section 3.4 (requirement R1): an Opus packet holds at least one byte, "
             "its TOC byte.",
     .players = "Decoders take it for a lost packet and conceal it: a dropout of one packet.",
     .causes = "A muxer that writes an empty packet for a gap or for discontinuous "
               "transmission, damaged lacing values.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Invalid zero byte packet in stream %d\n"}},
    {.code = "opus.packet.toc",
     .rule = "RFC 6716 sections 3.1, 3.2 and 3.4 (requirements R1 to R7): the TOC byte and, "
             "for code 3, the frame count byte give 1 to 48 frames and at most 120 ms of audio.",
     .players = "Decoders reject the packet and conceal it; the durations counted from packets "
                "fall short.",
     .causes = "Damage inside an audio packet, a stream of another codec labelled Opus, an "
               "encoder that wrote too many frames into one packet. korrin-check's framing codes "
               "(opus.packet.frame_size to opus.packet.vbr_size) check the rest of each packet "
               "and stay silent about a packet this code reports.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Invalid packet TOC in stream %d\n"}},
    {.code = "opus.discontinuity",
     .rule = "RFC 3533 sections 5 and 6: a packet continued across a lost page cannot be "
             "rebuilt; the page sequence number shows the loss.",
     .players = "The decoder loses the packets of the missing page: a dropout, concealed by "
                "the decoder; the granule checks after it may report too.",
     .causes = "A page lost to damage (its checksum failed), a file cut and joined, a live "
               "recording with losses.",
     .repair = repair_partly,
     .repair_note = "when the page was lost to one flipped bit, corrects it and its packets "
                    "come back; packets truly lost cannot.",
     .messages = {"WARNING: discontinuity in stream (%d)\n"}},
    {.code = "opus.granule.decreases",
     .rule = "RFC 3533 section 6 and RFC 7845 section 4: granule positions of a stream never "
             "decrease; an Opus page's granule position counts the 48 kHz samples of every "
             "packet completed up to it.",
     .players = "Seeking by bisection lands in the wrong place or loops; durations and "
                "progress bars are wrong.",
     .causes = "Joined files or chain links that share a serial number, a muxer that restarted "
               "its count, a damaged granule field.",
     .repair = repair_partly,
     .repair_note = "an isolated wrong granule position on a middle page gets the value its "
                    "packets give.",
     .messages = {"WARNING: granulepos in stream %d decreases from %lld to %lld\n"}},
    {.code = "opus.granule.negative_samples",
     .rule = "RFC 7845 section 4.5: the first audio page's granule position is not smaller "
             "than the samples completed up to it (the stream would begin before sample 0), "
             "unless that page ends the stream.",
     .players = "Players may refuse the stream, or play it with shifted timing and seeking.",
     .causes = "A muxer that started the count at the first audio page without its packets, "
               "or subtracted the pre-skip from the granule positions.",
     .repair = repair_no,
     .repair_note = "the starting granule position is not invented.",
     .messages = {"WARNING: Samples with negative granpos in stream %d\n"}},
    {.code = "opus.granule.behind",
     .rule = "RFC 7845 section 4: after the first audio page, each page's granule position "
             "grows by exactly the samples of the packets it completes; a jump over lost "
             "packets is what section 4.1 warns against.",
     .players = "Players that trust granule positions show a longer duration and seek wrong; "
                "audio and timeline drift apart after a loss.",
     .causes = "Packets lost with a hole (the warning then repeats on every later page), "
               "packets dropped as invalid, a muxer that jumped the granule position over a gap.",
     .repair = repair_partly,
     .repair_note = "an isolated wrong granule position on a middle page gets the value its "
                    "packets give; samples truly lost stay reported.",
     .messages = {"WARNING: Sample count behind granule (%lld>%lld) in stream %d\n"}},
    {.code = "opus.granule.ahead",
     .rule = "RFC 7845 section 4: a page's granule position accounts for every sample of the "
             "packets completed up to it; only the last page may say fewer (end trimming, "
             "section 4.4).",
     .players = "Players that trust granule positions cut or mistime audio, and seek wrong.",
     .causes = "A muxer that counted packet durations wrongly (code 3 frame counts, 2.5 ms "
               "frames), timestamps copied from another container, a damaged granule field.",
     .repair = repair_partly,
     .repair_note = "an isolated wrong granule position on a middle page gets the value its "
                    "packets give.",
     .messages = {"WARNING: Sample count ahead of granule (%lld>%lld) in stream %d\n"}},
    {.code = "opus.granule.no_packet",
     .rule = "RFC 3533 section 6: a page on which no packet ends carries granule position -1.",
     .players = "A seek by granule position may land on a page with no packet to start from; "
                "playback is unaffected.",
     .causes = "A muxer that writes its running count on every page, even one that only "
               "carries the middle of a packet.",
     .repair = repair_yes,
     .repair_note = "sets the page's granule position to -1.",
     .messages = {"WARNING: Page with positive granpos (%lld) on a page with no completed "
                  "packets in stream %d\n"}},
    {.code = "opus.granule.nonpositive",
     .rule = "RFC 7845 section 4: an audio page that completes a packet has the positive "
             "granule position of the samples up to it; -1 is only for pages where no packet "
             "ends (RFC 3533 section 6).",
     .players = "Seeking and duration break: players compute a length of zero or less, or "
                "bisect into the wrong place.",
     .causes = "A tag writer or muxer that wrote granule position 0 into every page, an "
               "encoder that wrote -1 everywhere.",
     .repair = repair_partly,
     .repair_note = "an isolated zero on a middle page gets the value its packets give; the "
                    "last page's granule position is never invented.",
     .messages = {"Negative or zero granulepos (%lld) on Opus stream outside of headers. This "
                  "file was created by a buggy encoder\n"}},
    // The end-of-stream summary of an Opus stream.
    {.code = "opus.summary",
     .rule = "None: the heading of korrin's summary of an Opus stream.",
     .players = "Not a fault.",
     .causes = "Every Opus stream, at its end.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"Opus stream %d:\n"}},
    {.code = "opus.summary.empty",
     .rule = "RFC 7845 section 3: the two header packets are followed by the audio packets; a "
             "stream without one plays nothing. A stream whose identification header never "
             "decoded counts as empty too.",
     .players = "Players show a length of zero and play nothing, or skip the file.",
     .causes = "An encoder stopped before its first packet, a file cut after its headers, an "
               "identification header that does not decode.",
     .repair = repair_no,
     .repair_note = "there is no audio to keep.",
     .messages = {"\tWARNING: stream %d is empty\n"}},
    {.code = "opus.summary.negative_duration",
     .rule = "RFC 7845 sections 4.2 and 4.5: the playback length is the last granule position "
             "minus the starting one minus the pre-skip, and cannot be negative.",
     .players = "Players show a length of zero or nonsense; some refuse the stream.",
     .causes = "A pre-skip larger than all the audio, audio pages without a positive granule "
               "position, wrong granule positions.",
     .repair = repair_no,
     .repair_note = "the pre-skip and the last granule position are not invented.",
     .messages = {"\tERROR: stream %d has a negative duration: %lld-%lld-%d=%lld\n"}},
    {.code = "opus.summary.holes",
     .rule = "RFC 7845 sections 4 and 4.4: the last granule position accounts for every "
             "sample but those trimmed from the end, and the end is trimmed within the last "
             "page; here the pages before the last hold more samples than that allows.",
     .players = "Players lose audio: packets are missing inside the stream, or the length "
                "says less than the packets hold and the end is cut at the wrong place.",
     .causes = "Lost pages (see ogg.hole, opus.discontinuity), a muxer that wrote too small a "
               "final granule position, joined streams.",
     .repair = repair_partly,
     .repair_note = "pages lost to one flipped bit come back; other lost packets cannot.",
     .messages = {"\tERROR: stream %d has interior holes or more than one page of end "
                  "trimming\n"}},
    {.code = "opus.summary.end_trimming",
     .rule = "RFC 7845 section 4.4: end trimming discards samples from the end of the last "
             "packet; trimming that reaches into earlier packets means packets were written "
             "that are not meant to be played.",
     .players = "Players trim as the granule position says; the packets before it are decoded "
                "for nothing, and some players play them.",
     .causes = "An encoder that flushed extra packets of padding, a final granule position "
               "from another clock, a file cut by time without dropping packets.",
     .repair = repair_no,
     .repair_note = "audio packets are never removed and end trimming is never invented.",
     .messages = {"\tWARNING: stream %d has more than one packet of end trimming\n"}},
    {.code = "opus.summary.muxing_delay",
     .rule = "No fixed limit is published: korrin warns when one page completes 5 seconds "
             "(240,000 samples) of audio or more. Streams are multiplexed page by page (RFC "
             "3533 section 4), and a page this long delays every other stream and seeking.",
     .players = "Seeks land up to a page's length off; video muxed with it waits; streaming "
                "needs a large buffer.",
     .causes = "A muxer that fills pages by byte count at very low bitrates, or writes one "
               "page per flush of a long buffer.",
     .repair = repair_no,
     .repair_note = "pages holding audio are not repaginated.",
     .messages = {"\tWARNING: stream %d has high muxing delay\n"}},
    {.code = "opus.summary.pre_skip",
     .rule = "RFC 7845 sections 4.2 and 5.1: the samples (at 48 kHz) discarded at the start of "
             "playback.",
     .players = "Players discard them.",
     .causes = "Every Opus stream's summary: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tPre-skip: %d\n"}},
    {.code = "opus.summary.gain",
     .rule = "RFC 7845 section 5.1: the output gain, in steps of 1/256 dB, that every player "
             "applies; R128 tags add to it (section 5.2.1).",
     .players = "Players apply it to the decoded audio.",
     .causes = "Every Opus stream's summary: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tPlayback gain: %g dB\n"}},
    {.code = "opus.summary.channels",
     .rule = "RFC 7845 section 5.1: the output channel count.",
     .players = "Players set up this many output channels.",
     .causes = "Every Opus stream's summary: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tChannels: %d\n"}},
    {.code = "opus.summary.input_rate",
     .rule = "RFC 7845 section 5.1: the sample rate of the original input, for information "
             "only (shown when it is not 0); Opus decodes at 48 kHz whatever it says.",
     .players = "Players may resample to it; most ignore it.",
     .causes = "Every Opus stream that gives it: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tOriginal sample rate: %uHz\n"}},
    {.code = "opus.summary.streams",
     .rule = "RFC 7845 section 5.1.1: the counts of coded streams and of coupled (stereo) "
             "streams, shown when there is more than one stream.",
     .players = "Decoders set up one decoder per stream.",
     .causes = "A multichannel Opus stream's summary: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tStreams: %d, Coupled: %d\n"}},
    {.code = "opus.summary.mapping",
     .rule = "RFC 7845 section 5.1.1: the channel mapping family and its table, which decoded "
             "channel feeds each output channel (255 for silence).",
     .players = "Players route the channels as the table says.",
     .causes = "An Opus stream of a family other than 0: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tChannel Mapping family: %d Map: [%s]\n"}},
    {.code = "opus.summary.demixing",
     .rule = "RFC 8486 section 3.2: family 3 carries a demixing matrix of channels by streams "
             "plus coupled streams.",
     .players = "Ambisonic players demix the decoded channels with it.",
     .causes = "An ambisonic stream of family 3: a note, not a fault.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tChannel Mapping family: 3 Demixing matrix: %dx%d\n"}},
    {.code = "opus.summary.packet_duration",
     .rule = "RFC 6716 section 3.1: each packet's duration, from its TOC byte, is 2.5 to 120 "
             "ms; the longest, mean and shortest.",
     .players = "Not a fault.",
     .causes = "Every Opus stream with audio: a note.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tPacket duration: %6.1fms (max), %6.1fms (avg), %6.1fms (min)\n"}},
    {.code = "opus.summary.page_duration",
     .rule = "RFC 7845 section 4: the audio each page completes; the longest, mean and "
             "shortest.",
     .players = "Seeking is as fine as the pages are short.",
     .causes = "Every Opus stream with audio pages: a note.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tPage duration: %8.1fms (max), %6.1fms (avg), %6.1fms (min)\n"}},
    {.code = "opus.summary.data_length",
     .rule = "RFC 3533 section 6: every byte of the stream's pages, and the share of the page "
             "headers and header pages in it.",
     .players = "Not a fault.",
     .causes = "Every Opus stream's summary: a note.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tTotal data length: %lld bytes (overhead: %0.3g%%)\n"}},
    {.code = "opus.summary.playback_length",
     .rule = "RFC 7845 sections 4.2 to 4.5: the last granule position minus the starting one "
             "minus the pre-skip, in minutes, seconds and milliseconds.",
     .players = "Players show this length.",
     .causes = "Every Opus stream's summary: a note.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tPlayback length: %lldm:%02lld.%03llds\n"}},
    {.code = "opus.summary.bitrate",
     .rule = "None: the data length over the playback length, with and without the overhead; "
             "\"(hard-CBR)\" when every packet has one duration and one size.",
     .players = "Not a fault.",
     .causes = "Every Opus stream's summary: a note.",
     .repair = repair_not_needed,
     .repair_note = "a note.",
     .messages = {"\tAverage bitrate: %0.4g kb/s, w/o overhead: %.04g kb/s%s\n"}},
    // The extended checks: their rules are those of their code_info.
    {.code = "opus.r128.invalid",
     .players = "Players that apply R128 gains ignore the tag (no normalisation) or misread "
                "it and apply a wrong gain.",
     .causes = "A tag writer that stores decibels as a decimal (\"-5.3 dB\") or in the "
               "ReplayGain style, a value out of range.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: %s in comment %d (stream %d) is not an integer from -32768 to 32767 "
                  "of at most 6 characters: \"%s\"\n"}},
    {.code = "opus.r128.duplicate",
     .players = "Players take the first or the last: the gain applied depends on the player.",
     .causes = "A tag writer that appends a tag instead of replacing it, merged tag sets.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: %s occurs more than once in the comment header of stream %d "
                  "(comments %d and %d)\n"}},
    {.code = "opus.replaygain",
     .players = "Opus players ignore it, or apply it on top of the output gain and the R128 "
                "tags, so the gain is applied twice.",
     .causes = "A tagger or converter that copies ReplayGain tags from Vorbis, FLAC or MP3 "
               "files.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"Note: %s in comment %d (stream %d) is a ReplayGain tag, which an Opus comment "
                  "header should not carry\n"}},
    {.code = "opus.mapping.family1_channels",
     .players = "Decoders refuse the stream or play its channels without a layout.",
     .causes = "An encoder set up for many discrete channels in family 1 (family 255 serves "
               "them).",
     .repair = repair_no,
     .repair_note = "header fields are not rewritten.",
     .messages = {"WARNING: stream %d has %d channels in channel mapping family 1, which is "
                  "defined for 1 to 8\n"}},
    {.code = "opus.mapping.undefined_family",
     .players = "RFC 7845 section 5.1.1.4 has players treat it as family 255 (channels "
                "without a layout); many play nothing.",
     .causes = "An experimental encoder, a damaged family byte.",
     .repair = repair_no,
     .repair_note = "header fields are not rewritten.",
     .messages = {"Note: stream %d uses channel mapping family %d, which no published standard "
                  "defines\n"}},
    {.code = "opus.mapping.silent_channel",
     .players = "Decoders output silence on that channel, as the rule allows.",
     .causes = "An encoder that leaves a channel of a standard layout empty.",
     .repair = repair_not_needed,
     .repair_note = "a silent channel is legal.",
     .messages = {"Note: output channel %d of stream %d is silent (mapping entry 255)\n"}},
    {.code = "opus.ambisonics.channels",
     .players = "Decoders refuse the stream: the header is not valid for the family.",
     .causes = "An ambisonic encoder set up wrongly, a channel count edited by hand.",
     .repair = repair_no,
     .repair_note = "header fields are not rewritten.",
     .messages = {"WARNING: stream %d has %d channels in ambisonic channel mapping family %d, "
                  "which needs (n+1)^2 or (n+1)^2+2 for an order n from 0 to 14\n"}},
    {.code = "opus.ambisonics.matrix",
     .players = "Decoders cannot build the demixing and refuse the stream.",
     .causes = "A muxer that drops the matrix, a header cut short.",
     .repair = repair_no,
     .repair_note = "header fields are not rewritten.",
     .messages = {"WARNING: stream %d holds %lld bytes of its %dx%d demixing matrix, which needs "
                  "%lld\n"}},
    {.code = "opus.picture.base64",
     .players = "Tag readers show no cover; strict libraries fail on the whole comment header.",
     .causes = "A tagger that breaks base64 into lines (every 76 characters), the URL-safe "
               "alphabet, missing padding, a value cut short.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: %s in comment %d (stream %d) is not valid base64: %s\n"}},
    {.code = "opus.picture.block",
     .players = "Tag readers show no cover, or a broken one.",
     .causes = "A tagger that writes a wrong data length, a MIME type with spaces or non-ASCII "
               "bytes, a picture type out of range.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: the picture block in comment %d (stream %d) is not well formed: "
                  "%s\n"}},
    // Vorbis I streams.
    {.code = "vorbis.header.short",
     .players = "The stream's first packet starts like a Vorbis identification header but ends "
                "before its framing bit, so no decoder can set itself up.",
     .causes =
         "Usually a file cut short at its very start, or a muxer that wrote a truncated header.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d has %d bytes, not %d\n"}},
    {.code = "vorbis.header.version",
     .players =
         "The 32-bit version field after 'vorbis' is not 0. Vorbis I decoders refuse the stream.",
     .causes = "Usually damage to the first page's body, or a stream of an experimental encoder.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d: version %u, not 0\n"}},
    {.code = "vorbis.header.channels",
     .players = "The channel count is 0, so the stream cannot carry audio and decoders refuse it.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d: 0 channels\n"}},
    {.code = "vorbis.header.rate",
     .players = "The sample rate is 0, so the stream has no playback time and decoders refuse it.",
     .causes = "Usually damage to the first page's body, or an encoder given no rate.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d: sample rate 0\n"}},
    {.code = "vorbis.header.blocksize",
     .players = "The byte that holds the two block sizes is out of range, so the decoder cannot "
                "size its windows and refuses the stream.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d: block sizes 2^%d and 2^%d, "
                  "not two of 2^6 to 2^13 in order\n"}},
    {.code = "vorbis.header.framing",
     .players = "The last bit of the identification header is 0. Decoders take the header as "
                "damaged and refuse the stream.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Vorbis identification header of stream %d: framing bit not set\n"}},
    {.code = "vorbis.header.page",
     .players = "Another packet, whole or begun, shares the first page with the identification "
                "header. Players that look at the first page to set up their decoder may not find "
                "the next headers where they expect them.",
     .causes = "Usually a muxer that packs pages without regard to the headers.",
     .repair = repair_no,
     .repair_note = "korrin-fix repaginates the headers of Opus streams only.",
     .messages = {"WARNING: The first page of Vorbis stream %d holds more than its identification "
                  "header\n"}},
    {.code = "vorbis.comment.header",
     .players = "The packet after the identification header does not begin with type 3 and "
                "'vorbis'. Decoders refuse the stream, since the comment header is required.",
     .causes = "Usually a muxer that left out the comment header, or damage to its first bytes.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: The second packet of Vorbis stream %d is not a comment header\n"}},
    {.code = "vorbis.comment.vendor_length",
     .players = "The 32-bit vendor length is larger than the bytes that follow it, so nothing "
                "after it can be read.",
     .causes = "Usually a tag writer that changed the vendor string without its length, or a "
               "comment header cut short.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis vendor length at byte %d of stream %d's comment header runs "
                  "past its %d bytes\n"}},
    {.code = "vorbis.comment.vendor_utf8",
     .players = "The vendor string holds bytes that are not UTF-8.",
     .causes = "Usually an encoder that wrote its name in a legacy character set.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis vendor string of stream %d is not UTF-8\n"}},
    {.code = "vorbis.comment.count",
     .players = "The comment count is missing or announces more comments than the bytes left could "
                "hold (each takes at least its 4-byte length).",
     .causes = "Usually a tag writer that changed the list without its count, or a comment header "
               "cut short.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment count at byte %d of stream %d's comment header runs "
                  "past its %d bytes\n"}},
    {.code = "vorbis.comment.length",
     .players = "A comment's length is larger than the bytes left in the packet; it and every "
                "comment after it are lost.",
     .causes = "Usually a tag writer that rewrote a comment without its length.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment %d's length at byte %d of stream %d's comment header "
                  "runs past its %d bytes\n"}},
    {.code = "vorbis.comment.no_separator",
     .players = "The comment holds no '=', so it has no field name; players show it under no tag "
                "or drop it.",
     .causes = "Usually a tag writer that stored a bare value.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment %d of stream %d has no '='\n"}},
    {.code = "vorbis.comment.field_name",
     .players = "The field name before '=' holds a control byte, a byte above 0x7D or one that is "
                "not ASCII. Players may not match the tag.",
     .causes = "Usually a tag writer that translated field names.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment %d of stream %d: field name byte 0x%02X at %d\n"}},
    {.code = "vorbis.comment.utf8",
     .players = "The value after '=' holds bytes that are not UTF-8, which players show as the "
                "wrong characters or drop.",
     .causes = "Usually a tag writer that stored a legacy character set.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment %d of stream %d: value is not UTF-8\n"}},
    {.code = "vorbis.comment.framing",
     .players = "The comment header ends at its last comment, or the bit after it is 0. libvorbis "
                "refuses such a header, and with it the stream.",
     .causes = "Usually a tag writer that rewrote the comments and forgot the framing byte.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Vorbis comment header of stream %d has no framing bit at byte %d\n"}},
    {.code = "vorbis.setup.invalid",
     .players =
         "libvorbis could not set up its decoder from the third header packet; the finding names "
         "the library's error (OV_EBADHEADER for a damaged or missing header, OV_ENOTVORBIS for a "
         "packet that is no Vorbis header). No audio of the stream can be decoded.",
     .causes =
         "Usually a header cut short or damaged, or a muxer that dropped or reordered the headers.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: libvorbis refuses the setup header of Vorbis stream %d: %s\n"}},
    {.code = "vorbis.setup.page",
     .players = "An audio packet, whole or begun, shares the page that ends the setup header. "
                "Players that seek by pages or set up their decoder from the header pages may miss "
                "or misplace it.",
     .causes = "Usually a muxer that packs pages without regard to the headers.",
     .repair = repair_no,
     .repair_note = "korrin-fix repaginates the headers of Opus streams only.",
     .messages =
         {"WARNING: The first audio packet of Vorbis stream %d does not begin a new page\n"}},
    {.code = "vorbis.packet.type",
     .players =
         "A packet after the setup header begins like a header packet. Decoders skip it, so its "
         "audio is lost, and a header repeated mid-stream confuses players that look for headers.",
     .causes =
         "Usually a muxer that repeated the headers, or a chain link whose start lost its flag.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Packet %lld of Vorbis stream %d is a header packet among the audio\n"}},
    {.code = "vorbis.packet.mode",
     .players =
         "libvorbis cannot size the packet's block: the mode number read after the type bit is not "
         "one of the setup header's modes. The packet cannot be decoded and its samples are lost.",
     .causes = "Usually damage to the packet, or packets of one stream under another's headers.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Packet %lld of Vorbis stream %d has a mode number its setup header "
                  "does not define\n"}},
    {.code = "vorbis.granule.decreases",
     .players = "The page's granule position is below the one before it. Seeking and duration "
                "estimates go wrong.",
     .causes = "Usually pages reordered or spliced from another stream.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position of Vorbis stream %d decreases from %lld to %lld\n"}},
    {.code = "vorbis.granule.behind",
     .players = "The granule position counts more samples than the packets up to it complete (a "
                "quarter of the previous block plus a quarter of the packet's own, none for the "
                "first). Players show a longer duration than plays, and seek to the wrong place.",
     .causes = "Usually packets lost or dropped, or granule positions written by a muxer that "
               "guessed them.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position %lld of Vorbis stream %d is beyond the %lld samples "
                  "its packets complete\n"}},
    {.code = "vorbis.granule.ahead",
     .players = "The packets up to this page complete more samples than its granule position says, "
                "and the page does not end the stream, so the shortfall cannot be end trimming. "
                "Decoders that trust the granule drop audio or play it at the wrong time.",
     .causes = "Usually granule positions rewritten by a tool that counted samples its own way.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position %lld of Vorbis stream %d is below the %lld samples "
                  "its packets complete, on a page that does not end the stream\n"}},
    {.code = "vorbis.granule.end_trim",
     .players = "The last page's granule position lies before the start of its own audio, so "
                "trimming would reach back into earlier pages.",
     .causes = "Usually a granule position damaged or written for another stream.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: The last page of Vorbis stream %d trims %lld samples, more than the "
                  "%lld it completes\n"}},
    {.code = "vorbis.granule.start_trim",
     .players = "The first audio page's granule position is so low that the stream would begin "
                "more samples before time zero than its first two packets overlap.",
     .causes = "Usually a stream cut at its start and given a wrong granule position, or positions "
               "of another stream.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: The first granule position of Vorbis stream %d discards %lld samples, "
                  "more than the %lld its first two packets overlap\n"}},
    {.code = "vorbis.granule.no_packet",
     .players = "The page completes no packet, yet carries a granule position other than -1. "
                "Players that seek by granule position land inside a packet.",
     .causes = "Usually a muxer that wrote the position of the page before.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position %lld on a page of Vorbis stream %d that completes no "
                  "packet\n"}},
    {.code = "vorbis.granule.missing",
     .players = "The page completes audio packets but says no packet ends on it (granule position "
                "-1), so seeking cannot place it.",
     .causes = "Usually a muxer that left the position unset.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: A page of Vorbis stream %d completes %d packets but has granule "
                  "position -1\n"}},
    {.code = "vorbis.granule.live_start",
     .players = "Not a fault: the stream starts at a positive time offset, usually because it was "
                "recorded from a live broadcast or cut from a longer program. The playback length "
                "counts from that start.",
     .causes =
         "A live recording or a broadcast joined part-way, or a stream cut from a longer one.",
     .repair = repair_not_needed,
     .repair_note = "a live start is no fault.",
     .messages = {"Vorbis stream %d begins at sample %lld, as a live stream does\n"}},
    // FLAC in Ogg.
    {.code = "flac.mapping.short",
     .players = "The stream's first packet starts like the FLAC mapping packet but ends before its "
                "STREAMINFO block does, so no decoder can set itself up.",
     .causes = "Usually a file cut short at its very start, or a muxer that wrote a truncated "
               "header.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: FLAC mapping packet of stream %d has %d bytes, not %d\n"}},
    {.code = "flac.mapping.version",
     .players = "Decoders refuse a mapping of another major version; most accept another minor "
                "version and read the stream as 1.0.",
     .causes = "Damage to the first page's body, or a muxer of an experimental mapping.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: FLAC mapping packet of stream %d: mapping version %d.%d, not 1.0\n"}},
    {.code = "flac.mapping.signature",
     .players = "Without 'fLaC' and a STREAMINFO block in the first packet decoders cannot set "
                "themselves up and refuse the stream.",
     .causes = "Damage to the first page's body, or a muxer that put another block first.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: FLAC mapping packet of stream %d has no 'fLaC' and STREAMINFO block "
                  "of %d bytes\n"}},
    {.code = "flac.mapping.page",
     .players = "Most decoders read the stream anyway; a demuxer that finds streams by their "
                "first page of one packet may miss it, and seeking that counts on it goes astray.",
     .causes = "A muxer that packs the first metadata blocks onto the first page.",
     .repair = repair_no,
     .repair_note = "pages of a FLAC stream are not repacked.",
     .messages = {"WARNING: The first page of FLAC stream %d holds more than its mapping "
                  "packet\n"}},
    {.code = "flac.streaminfo.invalid",
     .players = "Decoders refuse the stream or size their buffers wrongly; players show no "
                "length or a wrong one.",
     .causes = "Damage to the first page's body, or an encoder that wrote placeholder values.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: STREAMINFO of FLAC stream %d: %s out of range\n"}},
    {.code = "flac.metadata.block",
     .players = "Decoders skip or refuse the block; one whose length runs past its packet can "
                "make a decoder read audio as metadata.",
     .causes = "A tag writer that changed a block without its length, or damage to a header "
               "page.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Header packet %lld of FLAC stream %d is not one metadata block\n"}},
    {.code = "flac.metadata.comment_first",
     .players = "Tag readers that look only at the second packet show no tags; decoders play "
                "the audio.",
     .causes = "A muxer or tag writer that put SEEKTABLE, PADDING or a picture first.",
     .repair = repair_no,
     .repair_note = "headers are not reordered.",
     .messages = {"WARNING: The first metadata block after FLAC stream %d's mapping packet is of "
                  "type %d, not VORBIS_COMMENT\n"}},
    {.code = "flac.metadata.count",
     .players = "A decoder that counts header packets takes a frame for a header or a header "
                "for a frame, and loses the first frame or refuses the stream.",
     .causes = "A tag writer that added or removed a block without updating the mapping "
               "packet's count.",
     .repair = repair_no,
     .repair_note = "headers are never changed.",
     .messages = {"WARNING: FLAC stream %d has %d header packets after its mapping packet, which "
                  "gives %d\n"}},
    {.code = "flac.comment.layout",
     .players = "Tag readers show no tags, or only those before the fault.",
     .causes = "A tag writer that got a length wrong, or a block cut short.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: FLAC comment block of stream %d: the %s at byte %lld runs past its %d "
                  "bytes\n"}},
    {.code = "flac.comment.no_separator",
     .players = "Tag readers skip the comment or show it without a field name.",
     .causes = "A tag writer that stored a bare value.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: FLAC comment %d of stream %d has no '='\n"}},
    {.code = "flac.comment.field_name",
     .players = "Tag readers skip the comment, or file it under a name no other reader finds.",
     .causes = "A tag writer that let a control byte, '~' or non-ASCII text into a field name.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: FLAC comment %d of stream %d: field name byte 0x%02X at %d\n"}},
    {.code = "flac.comment.utf8",
     .players = "Tag readers show replacement characters or drop the text.",
     .causes = "A tag writer that stored Latin-1 or another legacy encoding.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: FLAC comment %d of stream %d: value is not UTF-8\n",
                  "WARNING: FLAC vendor string of stream %d is not UTF-8\n"}},
    {.code = "flac.picture.block",
     .players = "Tag readers show no cover, or a broken one.",
     .causes = "A tagger that writes a wrong data length, a MIME type with spaces or non-ASCII "
               "bytes, a picture type out of range.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: the PICTURE block of packet %lld (stream %d) is not well formed: "
                  "%s\n"}},
    {.code = "flac.frame.sync",
     .players = "Decoders drop the packet, and its samples with it, or lose their place in the "
                "stream.",
     .causes = "A muxer that split or merged frames, or damage to the packet.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Packet %lld of FLAC stream %d does not begin with a frame's sync "
                  "code\n"}},
    {.code = "flac.frame.header",
     .players = "Decoders drop the frame and play silence in its place.",
     .causes = "Damage to the packet, or a packet cut short.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Frame header of packet %lld of FLAC stream %d: %s is reserved or cut "
                  "short\n"}},
    {.code = "flac.frame.crc8",
     .players = "Decoders distrust the frame header and drop the frame, playing silence in its "
                "place.",
     .causes = "Damage to the frame header that the page checksum did not catch: a page "
               "rewritten with a new checksum after the damage.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Frame header of packet %lld of FLAC stream %d has CRC-8 0x%02X, not "
                  "0x%02X\n"}},
    {.code = "flac.frame.crc16",
     .players = "Decoders drop the frame, or play its damaged samples and fail the MD5 check "
                "of the whole stream.",
     .causes = "Damage to the frame's audio that the page checksum did not catch: a page "
               "rewritten with a new checksum after the damage.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Frame of packet %lld of FLAC stream %d has CRC-16 0x%04X, not "
                  "0x%04X\n"}},
    {.code = "flac.frame.streaminfo",
     .players = "Decoders refuse the frame, or play it at the wrong rate or channel count.",
     .causes = "Streams of different formats joined without a new link, or a STREAMINFO "
               "block rewritten wrongly.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Frame of packet %lld of FLAC stream %d: %s %lld, STREAMINFO's "
                  "%lld\n"}},
    {.code = "flac.frame.number",
     .players = "Playback skips or repeats audio, and seeking by frame number lands in the "
                "wrong place.",
     .causes = "Frames dropped or repeated by a muxer, or streams spliced without "
               "renumbering.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Frame of packet %lld of FLAC stream %d has %s number %lld, not "
                  "%lld\n"}},
    {.code = "flac.granule.position",
     .players = "Players show a wrong length or position, and seeking lands in the wrong place.",
     .causes = "A muxer that stamps pages with the first sample of their frames, or with "
               "positions of another stream.",
     .repair = repair_no,
     .repair_note = "granule positions of FLAC streams are not rewritten.",
     .messages = {"WARNING: Granule position %lld of FLAC stream %d is not the %lld samples at "
                  "the end of its last frame\n"}},
    {.code = "flac.granule.total",
     .players = "Players show one length from STREAMINFO and play another; the MD5 check of "
                "the decoded audio fails where samples are missing.",
     .causes = "A stream cut short, or one whose STREAMINFO was written before the encoding "
               "ended.",
     .repair = repair_no,
     .repair_note = "headers and granule positions are never changed.",
     .messages = {"WARNING: The last granule position of FLAC stream %d is %lld, not "
                  "STREAMINFO's %lld total samples\n"}},
    // Speex streams.
    {.code = "speex.header.short",
     .players = "The stream's first packet starts with 'Speex   ' but ends before the 80 bytes "
                "of its header, so no decoder learns the rate, mode or frame layout.",
     .causes = "Usually a file cut short at its very start, or a muxer that wrote a truncated "
               "header.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d has %d bytes, not %d\n"}},
    {.code = "speex.header.version",
     .players = "libspeex reads the header whatever its speex_version_id, but a decoder written "
                "for version 1 cannot know what another version changes.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: version id %d, not 1\n"}},
    {.code = "speex.header.size",
     .players = "libspeex ignores the field; a reader that trusts it looks for the header's end "
                "in the wrong place.",
     .causes = "Usually damage to the first page's body, or a hand-made header.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: header size %d, not 80\n"}},
    {.code = "speex.header.rate",
     .players = "libspeex refuses a header whose rate is not positive, and players then refuse "
                "the stream.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: sample rate %d\n"}},
    {.code = "speex.header.mode",
     .players = "libspeex refuses a mode other than narrowband, wideband or ultra-wideband, and "
                "no decoder can be set up.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: mode %d, not 0, 1 or 2\n"}},
    {.code = "speex.header.channels",
     .players = "libspeex refuses a channel count other than 1 or 2; Speex codes stereo only as "
                "intensity stereo over a mono stream.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: %d channels, not 1 or 2\n"}},
    {.code = "speex.header.frame_size",
     .players = "Decoders take the frame size from the mode; players and demuxers that take it "
                "from the header count the wrong number of samples per packet, so durations and "
                "seeking go wrong.",
     .causes = "Usually damage to the first page's body, or a muxer that wrote the frame size of "
               "another mode.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: frame size %d, not the %d of mode %d\n"}},
    {.code = "speex.header.frames_per_packet",
     .players = "With no frame per packet a decoder decodes nothing from each packet, and "
                "durations computed from the header are 0.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: %d frames per packet\n"}},
    {.code = "speex.header.extra_headers",
     .players = "Players skip extra_headers packets after the comment packet; a negative count "
                "leaves them unable to tell where the audio starts.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex header of stream %d: %d extra headers\n"}},
    {.code = "speex.header.page",
     .players = "Most players cope, but demuxers that identify streams from whole first pages "
                "and seekers that skip the header page by page may misread the stream.",
     .causes = "A muxer that packed the comment packet or audio onto the first page.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: The first page of Speex stream %d holds more than its header\n"}},
    {.code = "speex.comment.layout",
     .players = "Players ignore the tags, or show those before the fault; the audio plays.",
     .causes = "A tagger that wrote a wrong length, or damage to the second page.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex comment packet of stream %d: the %s at byte %d runs past its "
                  "%d bytes\n"}},
    {.code = "speex.comment.no_separator",
     .players = "Players skip the comment, or show it without a field name.",
     .causes = "A tagger that wrote free text as a comment.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex comment %d of stream %d has no '='\n"}},
    {.code = "speex.comment.field_name",
     .players = "Players may skip the comment or show its field name garbled.",
     .causes = "A tagger that wrote a field name in another character set.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex comment %d of stream %d: field name byte 0x%02X at %d\n"}},
    {.code = "speex.comment.utf8",
     .players = "Players show the text garbled or replace the bytes that are not UTF-8.",
     .causes = "A tagger that wrote Latin-1 or another legacy character set.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Speex comment %d of stream %d: value is not UTF-8\n",
                  "WARNING: Speex vendor string of stream %d is not UTF-8\n"}},
    {.code = "speex.granule.missing",
     .players = "The page completes audio packets but says no packet ends on it (granule position "
                "-1), so seeking cannot place it.",
     .causes = "Usually a muxer that left the position unset.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: A page of Speex stream %d completes %d packets but has granule "
                  "position -1\n"}},
    {.code = "speex.granule.decreases",
     .players = "Seeking by bisection goes wrong around the page, and players may show a "
                "duration that is too short.",
     .causes = "Usually pages of two streams joined with the same serial, or a damaged position.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position of Speex stream %d decreases from %lld to %lld\n"}},
    {.code = "speex.granule.beyond",
     .players = "Players take the duration from the last granule position, so they show more "
                "time than the packets hold, and seeking lands early.",
     .causes = "A muxer that counted samples at another rate or frame size, or a damaged "
               "position.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position %lld of Speex stream %d is beyond the %lld samples "
                  "its packets complete\n"}},
    // Ogg Skeleton streams.
    {.code = "skeleton.fishead.short",
     .players = "Players and demuxers that read the Skeleton for seeking or timing skip it; the "
                "streams it describes still play.",
     .causes = "Usually a file cut short at its start, or a muxer that wrote the fishead of "
               "another version.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fishead of stream %d has %d bytes, not %d\n"}},
    {.code = "skeleton.fishead.version",
     .players = "Demuxers that know Skeleton 3 and 4 ignore a Skeleton of another version; the "
                "streams it describes still play.",
     .causes = "Usually damage to the Skeleton's first page.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fishead of stream %d: version %d.%d, not 3 or 4\n"}},
    {.code = "skeleton.fishead.denominator",
     .players = "A reader that divides by the denominator to place the presentation or base "
                "time fails or takes it as 0.",
     .causes = "A muxer that left the time unset.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fishead of stream %d: %s has denominator 0\n"}},
    {.code = "skeleton.fisbone.short",
     .players = "Readers skip the fisbone, so the stream it describes goes without its Skeleton "
                "description (content type, granule rate, preroll).",
     .causes = "A muxer that wrote a wrong offset to the message header fields, or damage.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fisbone of stream %d: %d bytes do not hold its fixed fields "
                  "and message header fields\n"}},
    {.code = "skeleton.fisbone.serial",
     .players = "The fisbone describes a stream the link does not have; readers that match "
                "streams to fisbones find nothing for it, and may wait for a stream that never "
                "comes.",
     .causes = "Streams removed or renumbered by a tool that kept the Skeleton as it was, or "
               "links joined from different files.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton stream %d has a fisbone for serial %08x, which no stream of "
                  "its link has\n"}},
    {.code = "skeleton.fisbone.duplicate",
     .players = "Readers take one of the two descriptions, which one depending on the reader.",
     .causes = "A muxer that wrote the fisbones twice.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton stream %d has a second fisbone for serial %08x\n"}},
    {.code = "skeleton.fisbone.granulerate",
     .players = "Readers that turn granule positions into time with the fisbone's rate divide "
                "by 0, and either fail or place the stream at time 0.",
     .causes = "A muxer that did not know the stream's granule rate.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fisbone for serial %08x in stream %d: granule rate "
                  "denominator 0\n"}},
    {.code = "skeleton.fisbone.content_type",
     .players = "Readers that pick a decoder from the Skeleton find no content type and fall "
                "back to the stream's own first packet.",
     .causes = "A muxer that wrote no message header fields, or other fields only.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: Skeleton fisbone for serial %08x in stream %d has no Content-Type "
                  "field\n"}},
    // Theora streams.
    {.code = "theora.header.short",
     .players = "The stream's first packet starts like a Theora identification header but ends "
                "before its fields do, so no decoder can set itself up and the video is not shown.",
     .causes = "Usually a file cut short at its very start, or a muxer that wrote a truncated "
               "header.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d has %d bytes, not %d\n"}},
    {.code = "theora.header.version",
     .players = "libtheora refuses a major version other than 3 or a minor version above 2, and "
                "the video is not shown.",
     .causes = "Usually damage to the first page's body, or a stream of an experimental encoder.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: version %s, not 3.2.x\n"}},
    {.code = "theora.header.frame_size",
     .players = "A frame of no macroblocks holds no picture; decoders refuse the header.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: frame of %d by %d "
                  "macroblocks\n"}},
    {.code = "theora.header.picture",
     .players = "Decoders refuse a picture region that reaches outside the coded frame, or crop "
                "it to the frame, depending on the decoder.",
     .causes = "Usually damage to the first page's body, or a muxer that wrote the display size "
               "for the coded size.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: picture %dx%d at %d,%d "
                  "does not fit in the %dx%d frame\n"}},
    {.code = "theora.header.frame_rate",
     .players = "Without a frame rate decoders refuse the header, or players cannot time the "
                "frames and seek.",
     .causes = "Usually damage to the first page's body, or an encoder that left the rate unset.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: frame rate %u/%u\n"}},
    {.code = "theora.header.aspect",
     .players = "Players take the pixel aspect as not given and show square pixels, which may "
                "stretch the picture.",
     .causes = "An encoder that set one term of the ratio only.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: pixel aspect %d:%d\n"}},
    {.code = "theora.header.pixel_format",
     .players = "libtheora refuses the reserved pixel format 1 and a header whose reserved bits "
                "are set, and the video is not shown.",
     .causes = "Usually damage to the first page's body.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: Theora identification header of stream %d: pixel format %d, reserved "
                  "bits %d\n"}},
    {.code = "theora.header.page",
     .players = "Most players cope, but demuxers that identify streams from whole first pages may "
                "misread the stream.",
     .causes = "A muxer that packed more packets onto the first page.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: The first page of Theora stream %d holds more than its "
                  "identification header\n"}},
    {.code = "theora.comment.header",
     .players = "Decoders that read the three headers in order refuse the stream, and the video "
                "is not shown.",
     .causes = "A muxer that dropped or reordered the headers, or damage to the second page.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: The second packet of Theora stream %d is not a comment header\n"}},
    {.code = "theora.comment.layout",
     .players = "Players ignore the tags, or show those before the fault; the video plays.",
     .causes = "A tagger that wrote a wrong length, or damage to the second page.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Theora comment header of stream %d: the %s at byte %d runs past its "
                  "%d bytes\n"}},
    {.code = "theora.comment.no_separator",
     .players = "Players skip the comment, or show it without a field name.",
     .causes = "A tagger that wrote free text as a comment.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Theora comment %d of stream %d has no '='\n"}},
    {.code = "theora.comment.field_name",
     .players = "Players may skip the comment or show its field name garbled.",
     .causes = "A tagger that wrote a field name in another character set.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Theora comment %d of stream %d: field name byte 0x%02X at %d\n"}},
    {.code = "theora.comment.utf8",
     .players = "Players show the text garbled or replace the bytes that are not UTF-8.",
     .causes = "A tagger that wrote Latin-1 or another legacy character set.",
     .repair = repair_no,
     .repair_note = "tags are not rewritten.",
     .messages = {"WARNING: Theora comment %d of stream %d: value is not UTF-8\n",
                  "WARNING: Theora vendor string of stream %d is not UTF-8\n"}},
    {.code = "theora.setup.invalid",
     .players =
         "libtheora could not set up its decoder from the third header packet; the finding names "
         "the library's error (TH_EBADHEADER for a damaged or missing header, TH_ENOTFORMAT for a "
         "packet that is no Theora header, TH_EVERSION for a version it cannot decode, TH_EIMPL "
         "for a feature it does not implement). No video of the stream can be decoded.",
     .causes =
         "Usually a header cut short or damaged, or a muxer that dropped or reordered the headers.",
     .repair = repair_no,
     .repair_note = "headers and video packets are never changed.",
     .messages = {"WARNING: libtheora refuses the setup header of Theora stream %d: %s\n"}},
    {.code = "theora.setup.unchecked",
     .players = "Not a fault of the file: korrin-check could not load libtheora's decoder "
                "(libtheoradec.so.1, in Debian's libtheora0), so it did not judge the stream's "
                "setup header; its other Theora checks ran. The finding's reason is the dynamic "
                "loader's.",
     .causes = "libtheora0 is not installed, or a library it needs is not.",
     .repair = repair_not_needed,
     .repair_note = "install libtheora0 to have setup headers checked.",
     .messages = {"The setup header of Theora stream %d is not checked: %s\n"}},
    {.code = "theora.granule.decreases",
     .players = "Seeking by bisection goes wrong around the page, and players may show a "
                "duration that is too short.",
     .causes = "Usually pages of two streams joined with the same serial, or a damaged position.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position of Theora stream %d decreases from %lld to %lld\n"}},
    {.code = "theora.granule.frames",
     .players = "Players time frames and compute the duration from the granule position, so "
                "the picture drifts from the sound and seeking lands on the wrong frame.",
     .causes = "A muxer that counted frames from 0 for a 3.2.1 stream (or from 1 before it), "
               "or a damaged position.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position %lld|%lld of Theora stream %d does not count the "
                  "%lld frames its packets hold\n"}},
    {.code = "theora.granule.keyframe",
     .players = "Seeking starts decoding at the keyframe the granule position names; a wrong one "
                "shows corrupt frames until the next keyframe.",
     .causes = "A muxer that did not mark keyframes, or a damaged position.",
     .repair = repair_no,
     .repair_note = "korrin-fix rewrites the granule positions of Opus streams only.",
     .messages = {"WARNING: Granule position of Theora stream %d names keyframe %lld, but the "
                  "latest keyframe is frame %lld\n"}},
    // Page layout and file naming.
    {.code = "opus.layout.id_page_shared",
     .players = "Most players decode the stream all the same; a demuxer that takes the first page "
                "for the identification header alone (as RFC 7845 lets it) may drop or misread "
                "the packets beside it, and seeking to the start may go wrong.",
     .causes = "A muxer that packs pages by size without flushing after the first header, or a "
               "tool that rewrote the headers and joined their pages.",
     .repair = repair_yes,
     .repair_note = "lays the header pages out anew as RFC 7845 section 3 has them (the "
                    "identification header alone on the first page, the audio packets after "
                    "the comment header on a page of their own) and renumbers the stream's "
                    "later pages; every packet is kept byte for byte, and the file grows only "
                    "by the new pages' headers.",
     .messages = {"WARNING: the identification header of stream %d shares its page with %d "
                  "other packet(s)\n"}},
    {.code = "opus.layout.comment_page_audio",
     .players = "Most players decode the stream all the same; one that looks for the first audio "
                "page after the headers, or a tag editor that rewrites the comment header in "
                "place, may lose or misplace the audio packets on that page.",
     .causes = "A muxer that does not flush the page after the comment header, or a tag writer "
               "that rebuilt the header pages and packed audio after them.",
     .repair = repair_yes,
     .repair_note = "lays the header pages out anew as RFC 7845 section 3 has them (the "
                    "identification header alone on the first page, the audio packets after "
                    "the comment header on a page of their own) and renumbers the stream's "
                    "later pages; every packet is kept byte for byte, and the file grows only "
                    "by the new pages' headers.",
     .messages = {"WARNING: %d packet(s) of stream %d follow the comment header on its last "
                  "page\n"}},
    {.code = "naming.opus_extension",
     .players = "Players that choose a decoder by the name expect Ogg Opus alone and may refuse "
                "or play only part of a file whose links hold other streams, or no Opus at all.",
     .causes = "A file renamed by hand, a muxer that added a second stream (Vorbis, a "
               "Skeleton, video) to an Opus file, a tool that names every Ogg output .opus.",
     .repair = repair_no,
     .repair_note = "korrin-fix renames no file; give it .oga or .ogg.",
     .messages = {"Note: \"%s\" is named .opus, but link %lld holds %d Opus stream(s) and %d "
                  "other stream(s)\n"}},
    {.code = "naming.oga_video",
     .players = "Audio players that trust the name may refuse the file or play its audio alone; "
                "video players may not offer it at all.",
     .causes = "A video file renamed by hand, or a tool that names every Ogg output .oga.",
     .repair = repair_no,
     .repair_note = "korrin-fix renames no file; give it .ogv.",
     .messages = {"Note: \"%s\" is named .oga but holds video: stream %d (%s)\n"}},
    {.code = "naming.not_ogg",
     .players = "Players that sniff the content may play the file as what it is; those that "
                "trust the name refuse it as broken Ogg.",
     .causes = "A file of another format renamed, or saved under an Ogg name by a converter "
               "or a download tool.",
     .repair = repair_no,
     .repair_note = "korrin-fix renames no file; give it the extension of its content.",
     .messages = {"Note: \"%s\" has an Ogg name but holds no Ogg data (content: %s)\n"}},
    // The framing of Opus audio packets (korrin-check's own; korrin's
    // opus.packet.empty, opus.packet.header and opus.packet.toc report the
    // packets whose first stream's TOC is at fault, and these codes then stay
    // silent about them).
    {.code = "opus.packet.stream_empty",
     .players = "Decoders reject the whole Ogg packet: every elementary stream's audio for it is "
                "lost and concealed.",
     .causes = "Damage that shortened the packet, or a muxer that wrote fewer elementary streams "
               "than the identification header counts. korrin's own opus.packet.empty reports a "
               "packet of no bytes at all; this code, a later stream left without any. A packet "
               "gets at most one finding of the opus.packet framing codes, for the first "
               "requirement it fails, and none where korrin's opus.packet.empty, "
               "opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d has no bytes left for elementary stream "
                  "%d (R1)\n"}},
    {.code = "opus.packet.frame_size",
     .players = "Decoders reject the packet and conceal its duration; players go on with the next.",
     .causes = "Damage inside the packet (a changed TOC byte or length), or a muxer that joined "
               "two packets into one. A packet gets at most one finding of the opus.packet framing "
               "codes, for the first requirement it fails, and none where korrin's "
               "opus.packet.empty, opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages =
         {"WARNING: Packet %lld of Opus stream %d has a frame of more than 1275 bytes (R2)\n",
          "WARNING: Packet %lld of Opus stream %d has a frame of more than 1275 bytes in "
          "elementary stream %d (R2)\n"}},
    {.code = "opus.packet.code1_odd",
     .players = "Decoders reject the packet and conceal its duration; players go on with the next.",
     .causes = "Damage inside the packet (a changed TOC byte), a packet cut or padded by a byte. A "
               "packet gets at most one finding of the opus.packet framing codes, for the first "
               "requirement it fails, and none where korrin's opus.packet.empty, "
               "opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d is of code 1 with an odd number of frame "
                  "bytes (R3)\n",
                  "WARNING: Packet %lld of Opus stream %d is of code 1 with an odd number of frame "
                  "bytes in elementary stream %d (R3)\n"}},
    {.code = "opus.packet.frame_lengths",
     .players = "Decoders reject the packet and conceal its duration; for a multistream packet "
                "every elementary stream's audio is lost.",
     .causes = "Damage inside the packet (a changed TOC byte or frame length), a packet cut short. "
               "A packet gets at most one finding of the opus.packet framing codes, for the first "
               "requirement it fails, and none where korrin's opus.packet.empty, "
               "opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d has a frame length cut short or past its "
                  "end (R4)\n",
                  "WARNING: Packet %lld of Opus stream %d has a frame length cut short or past its "
                  "end in elementary stream %d (R4)\n"}},
    {.code = "opus.packet.frame_count",
     .players = "Decoders reject the whole Ogg packet and conceal its duration.",
     .causes =
         "Damage inside the packet, or a muxer that put elementary packets of other durations "
         "together. korrin's own opus.packet.toc reports the first elementary stream's frame "
         "count; this code, the later streams'. A packet gets at most one finding of the "
         "opus.packet framing codes, for the first requirement it fails, and none where korrin's "
         "opus.packet.empty, opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d holds no frame or more than 120 ms in "
                  "elementary stream %d (R5)\n"}},
    {.code = "opus.packet.cbr_size",
     .players = "Decoders reject the packet and conceal its duration; players go on with the next.",
     .causes =
         "Damage inside the packet (a changed count byte or padding length), a packet cut short.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d is of CBR code 3 with bytes that do not "
                  "split into its frames and padding (R6)\n",
                  "WARNING: Packet %lld of Opus stream %d is of CBR code 3 with bytes that do not "
                  "split into its frames and padding in elementary stream %d (R6)\n"}},
    {.code = "opus.packet.vbr_size",
     .players = "Decoders reject the packet and conceal its duration; players go on with the next.",
     .causes = "Damage inside the packet (a changed count byte, frame length or padding length), a "
               "packet cut short. A packet gets at most one finding of the opus.packet framing "
               "codes, for the first requirement it fails, and none where korrin's "
               "opus.packet.empty, opus.packet.header or opus.packet.toc reported it already.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d is of VBR code 3 too short for its frame "
                  "lengths and padding (R7)\n",
                  "WARNING: Packet %lld of Opus stream %d is of VBR code 3 too short for its frame "
                  "lengths and padding in elementary stream %d (R7)\n"}},
    {.code = "opus.packet.stream_duration",
     .players = "The multistream decoder rejects the whole Ogg packet and conceals its duration; "
                "the channels of every stream fall silent or are concealed for it.",
     .causes = "A muxer that put elementary packets of different frame sizes together, or damage "
               "to a later stream's TOC byte. korrin's own opus.packet.toc holds the first "
               "stream's duration to 120 ms; this code, each later stream's to the first's. A "
               "packet gets at most one finding of the opus.packet framing codes, for the first "
               "fault it has.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed or removed.",
     .messages = {"WARNING: Packet %lld of Opus stream %d lasts %d samples in elementary stream "
                  "%d, not the %d of the first\n"}},
    // The decoded audio of --decode.
    {.code = "decode.setup",
     .players = "Players built on the same library play nothing of the stream; others may play "
                "it, or noise.",
     .causes = "Damage to a header (a channel mapping that names no stream, an impossible rate "
               "or block size), or a header an encoder wrote wrongly.",
     .repair = repair_no,
     .repair_note = "headers are never changed.",
     .messages = {"WARNING: The %s decoder of stream %d cannot be set up: %s\n"}},
    {.code = "decode.packet",
     .players = "Players skip the packet or stop the stream there; most play a short gap or a "
                "click, and some stop the whole file.",
     .causes = "Damage within a page whose checksum was mended, an encoder or muxer fault, or a "
               "hostile file.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: %s packet %lld of stream %d is rejected by the decoder: %s\n"}},
    {.code = "decode.length",
     .players = "Players play the samples the decoder gives, so the stream drifts from its "
                "granule positions: seeking and the shown length go wrong.",
     .causes = "An encoder or muxer fault, or damage that leaves a packet decodable.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: %s packet %lld of stream %d decodes to %lld samples, not the %lld "
                  "its header gives\n"}},
    {.code = "decode.md5",
     .players = "Players play the audio as it decodes; flac -t and archive checks fail the "
                "file, since the samples are not those that were encoded.",
     .causes = "Damage to the audio that left every frame checksum intact, an encoder fault, "
               "or a STREAMINFO block taken from another file.",
     .repair = repair_no,
     .repair_note = "headers and audio packets are never changed.",
     .messages = {"WARNING: The decoded samples of FLAC stream %d do not match STREAMINFO's MD5 "
                  "signature\n"}},
    {.code = "decode.clipping",
     .players = "Players play the clipped samples as full scale: a harsh distortion where "
                "there are many.",
     .causes = "Audio mastered too loud for the codec, an output gain set too high, or a "
               "lossy encoding of audio that was already at full scale.",
     .repair = repair_no,
     .repair_note = "audio packets and headers are never changed.",
     .messages = {"WARNING: Stream %d has %lld clipped samples, more than the limit of %lld\n"}},
    {.code = "decode.silence",
     .players = "Players play the silence; an archive may take it for a failed transfer or a "
                "dead channel.",
     .causes = "A recording left running, a lost input, a track padded with silence, or a "
               "fault of the chain before the encoder.",
     .repair = repair_no,
     .repair_note = "audio packets are never changed.",
     .messages = {"WARNING: Stream %d is silent for %.3f seconds from %.3f seconds, longer than "
                  "the limit of %g\n"}},
    {.code = "decode.skipped",
     .players = "Not a fault of the file: the stream is checked as without --decode.",
     .causes = "A file of many streams at once, or of streams with very many channels (a "
               "hostile file may hold thousands).",
     .repair = repair_not_needed,
     .repair_note = "the file is not at fault.",
     .messages = {"Note: Stream %d is not decoded: its decoder needs %lld bytes, and the "
                  "decoders of the scan may take only %lld more\n"}},
    // korrin-check's own.
    {.code = "file.directory",
     .players = "Not a fault of any file: nothing beneath the directory is checked.",
     .causes = "A directory named without -r.",
     .repair = repair_not_needed,
     .repair_note = "name it with -r.",
     .messages = {"ERROR: \"%s\" is a directory; use -r to check the files in it.\n"}},
};

// Every code has its page, in the order of all_codes, with every part
// filled; a rule of its own exactly when the code's entry has none.
constexpr bool pages_match_codes() {
  // The sizes are compared first because the loop indexes pages by positions of all_codes. With
  // fewer pages than codes, pages[i] would run past the table, which a constant expression does
  // not allow, and the build would stop with a less telling message than the one of the
  // static_assert.
  if (std::size(pages) != all_codes.size()) return false;
  // Entries are paired by position and not searched for by name. A page that exists but stands one
  // place too early therefore fails, as does its neighbour, and the order of code_pages() can be
  // relied on to be that of all_codes.
  for (size_t i = 0; i < all_codes.size(); ++i) {
    const code_page& page = pages[i];
    const code_info& code = *all_codes[i];
    // The null test comes first because making a string_view from a null pointer is undefined.
    // With the view on the left the comparison is by characters; two equal literals need not share
    // an address, so comparing pointers would prove nothing.
    if (page.code == nullptr || std::string_view(page.code) != code.name) return false;
    // Equal truth values mean that both have a rule or that neither has. Both would leave two
    // texts that could drift apart, with rule_of showing the page's; neither would leave rule_of
    // to build a string from null. So ogg.hole, whose page states a rule, must have none in its
    // code_info, and opus.r128.invalid, whose page states none, must have one there.
    if ((page.rule != nullptr) == (code.rule != nullptr)) return false;
    // The formatting functions pass these three on without a null test of their own, so this is
    // where a forgotten part is caught. An empty string would pass, since the test is for null and
    // not for length.
    if (page.players == nullptr || page.causes == nullptr || page.repair_note == nullptr) {
      return false;
    }
    // This relies on the repair constants being consecutive, with repair_not_needed the lowest and
    // repair_partly the highest. A new constant has to fall between those two or the bounds here
    // have to move. It also needs its own case in repair_line and repair_word, whose default
    // branches would otherwise describe it as not repaired.
    if (page.repair < repair_not_needed || page.repair > repair_partly) return false;
    // The first message is required and a second one is optional. The formatting loops step over
    // null slots, and the count in code_page_text starts from 1 because of this test.
    if (page.messages[0] == nullptr) return false;
  }
  return true;
}

// A mismatch stops the build, so no check is needed when the program runs. To add a code, put its
// page at the position the code has in all_codes; to move or rename a code, change both places
// together.
static_assert(pages_match_codes(),
              "one page per code, in the order of all_codes, with every part filled");

// The limit counts the characters of a line without its newline. append_wrapped measures with
// size(), that is in bytes, which equals columns as long as the text is ASCII; a character of
// several bytes would make a line break early. The Markdown form does not use the limit.
constexpr int32_t page_width = 79;

// Appends text to out after label, broken at blanks into lines of at most
// page_width columns, the later ones indented by two blanks; a word longer
// than a line stands alone on its own.
void append_wrapped(std::string* out, std::string_view label, std::string_view text) {
  // line holds the output line being built and starts as the label, so the label counts towards
  // the width of the first line: after "Players and libraries: " 23 of the 79 columns are gone.
  // Nothing reaches out until a line is full or the text ends.
  std::string line(label);
  // at is the start of the next word to look at. It moves forward by at least one in each pass and
  // ends at text.size(), which is what ends the loop.
  size_t at = 0;
  // For an empty text the loop does not run and the label comes out alone on its line. A text that
  // ends in a blank also stops here, because the step past that blank puts at on text.size().
  while (at < text.size()) {
    // Only the blank separates words. A newline or tab inside the text would travel along as part
    // of a word, and the width would then be counted across it, so texts given to this function
    // should hold neither.
    const size_t blank = text.find(' ', at);
    // The last word has no blank after it; the count npos then takes the rest of the text. Without
    // that case, blank - at would be computed from npos, which gives a huge count that works only
    // by accident of clamping.
    const std::string_view word =
        text.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
    // Stepping to blank + 1 drops the separator. It is put back below as a single blank when the
    // word stays on the line, or is replaced by the line break when it does not.
    at = blank == std::string_view::npos ? text.size() : blank + 1;
    // Two blanks in a row give an empty word between them. For "a  b" the words are "a", "" and
    // "b"; skipping the empty one gives "a b", and an empty word can neither add a blank nor cause
    // a break.
    if (word.empty()) continue;
    // Tells whether a separator is needed before the next word. A line that is just the indent "
    // " has size 2, and a label such as "Rule: " ends in a blank, so both give false and the word
    // is joined on directly. Labels therefore have to end in a blank for this to hold; words
    // themselves contain none, so a line that ends in one has had no word yet.
    const bool line_has_word = line.size() > 2 && line.back() != ' ';
    // The 1 is the blank that would join the word to the line. A line of 70 columns takes a word
    // of 8, since 70 + 1 + 8 = 79, but a word of 9 would make 80 and goes to the next line.
    // Because line_has_word is required, a word too long for any line is placed after the label or
    // the indent instead of causing break after break.
    if (line_has_word && line.size() + 1 + word.size() > page_width) {
      out->append(line);
      out->push_back('\n');
      // Starting again with the indent makes line_has_word false for the word in hand, which is
      // then appended below without another blank. Later lines get this indent whatever the label
      // was, so a paragraph is recognised by its first line standing further left; the meaning,
      // labelled with two blanks, is indented throughout.
      line = "  ";
    } else if (line_has_word) {
      // Reached when the word still fits on the line. After a break this branch is passed over, so
      // that a continued line begins with exactly two blanks and not three.
      line.push_back(' ');
    }
    line.append(word);
  }
  // The loop writes a line only when the next word does not fit, so the last one is still waiting
  // here. For stream.bos_missing the whole repair line, 73 columns with its label, stays on one
  // line, and this is the only place that writes it.
  out->append(line);
  out->push_back('\n');
}

// The rule of a code: its page's, or its entry's reference and rule.
std::string rule_of(const code_info& code, const code_page& page) {
  // Returning at once is what makes the fallback below sound: pages_match_codes has proved that
  // when the page has no rule, the code's own entry has one.
  if (page.rule != nullptr) return page.rule;
  // Builds "reference: rule." and adds the full stop itself, whereas the rules in the pages bring
  // their own punctuation and name their source within the sentence. A rule written for a
  // code_info should therefore not end in a full stop and needs a reference beside it, or the line
  // reads wrongly. The first operand is made a std::string so that + joins text instead of adding
  // pointers.
  return std::string(code.reference) + ": " + code.rule + ".";
}

// Joins a fixed opening, chosen by the kind of repair, to the page's own note. The opening has no
// subject, because both callers put "korrin-fix" before it as the label. For file.open the text
// form reads "korrin-fix: does not repair this: there is nothing to read."
std::string repair_line(const code_page& page) {
  // Each opening ends in a colon and a blank, so a repair_note has to be written to follow on from
  // it: it starts in lower case and ends with its own full stop.
  switch (page.repair) {
    case repair_not_needed:
      // Used for notes such as stream.start, where it gives "nothing to repair: a note.", and for
      // legal but unusual values such as stream.serial. It differs from the default branch, which
      // is for faults that stay in the file.
      return std::string("nothing to repair: ") + page.repair_note;
    case repair_yes:
      // The note has to say what is done, as its verb continues the opening: stream.bos_missing
      // gives "repairs this: sets the start flag on the stream's first page."
      return std::string("repairs this: ") + page.repair_note;
    case repair_partly:
      // Here the note carries the limits too, since the opening does not say which part is
      // repaired. For ogg.sequence_gap it tells that a single misnumbered page is renumbered and
      // that a real loss of pages stays.
      return std::string("repairs this in part: ") + page.repair_note;
    default:
      // repair_no has no case of its own and comes here. Being the default, this branch also gives
      // the function a return value on each path; a repair kind added without a case would be
      // shown as not repaired, with its note appended.
      return std::string("does not repair this: ") + page.repair_note;
  }
}

// Gives the words that both forms place in parentheses after the code's name: the severity, then
// which program makes the finding. They come from the code_info and not from the page, so a change
// of a code's severity shows here without an edit to its page.
std::string heading(const code_info& code) {
  // The first part is made a std::string so that the + that follows joins text. An origin other
  // than origin_report reads as a check of korrin-check's own, so a third origin would need its
  // own wording here.
  return std::string(severity_word(code.severity)) + ", " +
         (code.origin == origin_report ? "from korrin's report" : "a check of korrin-check's own");
}

// Text with the characters Markdown would read as markup escaped.
std::string markdown_escaped(std::string_view text) {
  // A new string is built because text is a view that may look into the constant table. One pass
  // from left to right is enough: the backslashes added go to out and are not looked at again, so
  // nothing is escaped twice.
  std::string out;
  for (char c : text) {
    // The backslash belongs to the set, or one already in the text would combine with the
    // character after it. For example opus.id_header.invalid becomes opus.id\_header.invalid, so
    // its underscore cannot start emphasis, and with < escaped no text is taken for an HTML tag.
    // strchr also matches the zero that ends its set, so a zero byte would be escaped as well;
    // text from C strings holds none.
    if (std::strchr("\\`*_[]<>#|", c) != nullptr) out.push_back('\\');
    // The character itself is kept in both cases; the step above only adds to it. A text without
    // markup characters therefore comes back as it was.
    out.push_back(c);
  }
  // The result is for running text. Inside a code block Markdown shows backslashes as they are, so
  // callers pass messages to append_code_block without this step.
  return out;
}

// Each line of a shown format, as lines of a Markdown code block.
void append_code_block(std::string* out, std::string_view shown) {
  // The test for the end is in the middle, so a text without a newline still gives its one line,
  // and an empty text gives a line of four blanks.
  for (;;) {
    // A message may hold newlines of its own. The one of stream.after_eos has two lines, and each
    // needs the indent: a line without it would fall out of the code block and be read as a
    // paragraph.
    const size_t end = shown.find('\n');
    // Four blanks are what makes a line part of an indented Markdown code block. Such a block
    // cannot interrupt a paragraph, so the callers write an empty line before the first call.
    out->append("    ");
    // When no newline is left, end is npos and substr takes everything that remains, which makes
    // this line serve for the last part too.
    out->append(shown.substr(0, end));
    out->push_back('\n');
    // Leaves after the last line has been written with its newline. shown_format has already
    // removed the newline at the end of a message; had it stayed, one more pass would add a line
    // of blanks only.
    if (end == std::string_view::npos) return;
    // Moves the view past the line and its newline. shown is the function's own copy of the view,
    // so the caller's string does not change.
    shown.remove_prefix(end + 1);
  }
}

}  // namespace

// The short form of the answer that repair_line gives as a sentence. The words are literals, which
// live as long as the program, so a caller may keep the pointer and must not free it.
const char* repair_word(int32_t repair) {
  // The cases mirror those of repair_line, with repair_no again left to the default. The two
  // switches have to be extended together, or the word and the sentence for one page would
  // disagree.
  switch (repair) {
    case repair_not_needed:
      return "not needed";
    case repair_yes:
      return "yes";
    case repair_partly:
      return "partly";
    default:
      // A value outside the known kinds also ends here. Pages of the table cannot carry one, since
      // pages_match_codes bounds them, but the parameter is a plain int32_t and a caller may pass
      // another number.
      return "no";
  }
}

// The span looks at the table itself and copies nothing. The table has static storage, so the span
// and pointers into it stay valid for the whole run. Index i here is the page of all_codes[i],
// which lets a caller walk both lists side by side.
std::span<const code_page> code_pages() { return pages; }

// Looks a page up by the full name of its code. The search is linear over a small constant table
// and returns a pointer into it, or null for an unknown name, which a caller has to test before it
// uses the result.
const code_page* find_code_page(std::string_view name) {
  for (const code_page& page : pages) {
    // The comparison is exact, letter case included, and a prefix such as "opus" matches nothing.
    // page.code needs no null test, as the compile-time check has ruled that out.
    if (name == page.code) return &page;
  }
  // Since pages and all_codes hold the same names, a null here means that find_code gives null for
  // the name as well.
  return nullptr;
}

// The counterpart of find_code_page for the code's own entry. A caller that wants to print a page
// needs both results, and passing the same name to both calls is what keeps code and page
// together: code_page_text does not check that they belong to each other.
const code_info* find_code(std::string_view name) {
  for (const code_info* c : all_codes) {
    // all_codes holds pointers, so what is returned is the entry itself and not a pointer into the
    // list.
    if (name == c->name) return c;
  }
  // Null stands for a name that is no code, for instance one mistyped by a user. As with
  // find_code_page, nothing is written or reported here; that is left to the caller.
  return nullptr;
}

// Turns a printf format into text a person can read and compare with a report: conversions become
// placeholders in angle brackets, a doubled percent sign becomes one and tabs are made visible.
// The format is scanned and not run, so no arguments are needed. For ogg.sequence_gap the start
// reads "WARNING: sequence number gap in stream <n>. Got page <n> when expecting page <n>."
std::string shown_format(std::string_view format) {
  // One newline at the end is dropped, so that callers decide what follows: code_page_text puts a
  // note such as "(gcc and sarif)" on the same line, and append_code_block would otherwise make an
  // extra line. Newlines inside the message stay, and the callers indent the lines after them. The
  // test for an empty format is needed because back() must not be called on one.
  if (!format.empty() && format.back() == '\n') format.remove_suffix(1);
  std::string shown;
  // i stands on the character being translated. The branches for percent signs move it further
  // themselves, so the loop's own step must be counted in when they set it.
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A tab would be invisible in the output, and its width would depend on the terminal. The
    // message of opus.summary.pre_skip, which begins with one, becomes "<tab>Pre-skip: <n>".
    if (c == '\t') {
      shown.append("<tab>");
      continue;
    }
    // Everything outside a conversion is copied as it is, newlines inside the message included. In
    // "0x%02X" the "0x" is such plain text, so the result is "0x<hex>".
    if (c != '%') {
      shown.push_back(c);
      continue;
    }
    // A doubled percent sign is printf's way to write a single one. It has to be recognised before
    // conversions are parsed, or the second sign would be taken for a conversion letter and shown
    // as <n>. The index is tested first, so that a format ending in a lone percent sign is not
    // read past its end.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      // The message of opus.summary.data_length shows both uses side by side: in "%0.3g%%" the
      // first part becomes <x> and the doubled sign one percent sign, so the reader sees
      // "(overhead: <x>%)".
      shown.push_back('%');
      // Steps onto the second sign; the loop's own step then moves past it. Without this the
      // second sign would be met again and taken for the start of a conversion.
      ++i;
      continue;
    }
    // Flags, width, precision and length, then the conversion.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.*hlz", format[j]) != nullptr) ++j;
    // j now stands on the first character that is not a flag, digit, dot, star or one of the
    // lengths h, l and z. In "%.*s" that is the s, in "%lld" the d. A format that ends before its
    // conversion falls back to 'd' instead of reading past the end. A length letter missing from
    // the set above, such as j, would itself be taken for the conversion, and the real one would
    // stay in the text, so a message that uses it needs the set extended.
    const char conversion = j < format.size() ? format[j] : 'd';
    // Only the letter decides; width and precision are dropped, since they say how a value is laid
    // out and not what it is. That makes "%s" and the "%.*s" of opus.vendor look alike.
    if (conversion == 's') {
      // The placeholder stands for text put in by the program, for example a file's name in
      // file.open, whose two conversions give "Error opening input file \"<text>\": <text>".
      shown.append("<text>");
    } else if (conversion == 'x' || conversion == 'X') {
      // Hexadecimal has a placeholder of its own, so that a reader does not expect decimal digits
      // there. The serial in stream.start, "%08x", is shown this way, while the same message's
      // stream number, "%d", is <n>.
      shown.append("<hex>");
    } else if (conversion == 'f' || conversion == 'g' || conversion == 'e') {
      // These letters print a number that may have a fraction. "%6.1fms" in
      // opus.summary.packet_duration becomes "<x>ms": the scan passes 6, the dot and 1, stops at
      // f, and leaves ms as plain text.
      shown.append("<x>");
    } else {
      // Takes d and u, with or without a length, and also a letter not listed above. A new kind of
      // conversion, such as %c, would thus be shown as a number until it gets a branch of its own.
      shown.append("<n>");
    }
    // Puts i on the conversion letter, and the loop's step moves past it. In
    // "%lldm:%02lld.%03llds" each scan stops at its d, so the m and the final s remain as text and
    // the result is "<n>m:<n>.<n>s". When the format ended inside a conversion, i becomes its size
    // and the loop ends.
    i = j;
  }
  // The result has no newline at its end unless the format had two, and it may still hold newlines
  // from inside the message. It is not escaped for Markdown, and its angle brackets would be read
  // as tags there, so it belongs in a code block.
  return shown;
}

// Builds the page as plain text in a fixed order: the name with its heading, the indented meaning,
// four labelled paragraphs, then the messages. The paragraphs are wrapped, but the messages are
// not. code and page must be of the same code, which is not tested here; a mixed pair would print
// one code's name above another's explanation.
std::string code_page_text(const code_info& code, const code_page& page) {
  std::string out;
  // The name starts at the left edge and is not wrapped, so it can be found by searching for a
  // line that begins with it.
  out.append(code.name);
  out.append(" (");
  // The severity and origin share the line of the name, and the newline after the bracket is
  // written here because append_wrapped starts each paragraph on a new line and ends it with its
  // own newline.
  out.append(heading(code));
  out.append(")\n");
  // The label is two blanks, the same as the indent of later lines, so the meaning forms an even
  // block below the name. It is also the shortest label for which append_wrapped does not add a
  // separator before the first word.
  append_wrapped(&out, "  ", code.meaning);
  // The helper returns a temporary string, which lives until the call ends. append_wrapped takes
  // only a view of it and copies the words into out, so nothing refers to the temporary
  // afterwards.
  append_wrapped(&out, "Rule: ", rule_of(code, page));
  // The label takes 23 columns of the first line, which leaves 56 for the text; the lines after it
  // have 77 beyond their indent.
  append_wrapped(&out, "Players and libraries: ", page.players);
  // causes is a single text, even when it lists several causes separated by commas or semicolons;
  // it is broken at blanks wherever the width requires and not at those marks.
  append_wrapped(&out, "Usual causes: ", page.causes);
  // The label supplies the subject of the sentence that repair_line begins with a verb. For
  // stream.bos_missing the paragraph is "korrin-fix: repairs this: sets the start flag on the
  // stream's first page."
  append_wrapped(&out, "korrin-fix: ", repair_line(page));
  // Counts what will be listed, to choose between the singular and the plural heading. The
  // comparisons with null count as 0 or 1 when added. ogg.hole has one message and a
  // people_message, so 1 + 1 = 2; flac.comment.utf8 has two messages and nothing more, so 2;
  // stream.start has one message, so 1. Looking at the second slot alone is enough, since the
  // first is known to be filled.
  const int32_t count = (page.messages[1] != nullptr ? 2 : 1) + (page.people_message != nullptr) +
                        (page.check_message != nullptr);
  // Only the difference between one and several matters. A new kind of message added to code_page
  // has to be added to the count above as well as to the output below, or a page with two texts
  // could stand under "Message:".
  out.append(count > 1 ? "Messages:\n" : "Message:\n");
  // The order is that of the page's entry. Where there are two, as for opus.packet.frame_size,
  // they are two wordings under one code: one for the packet as a whole and one that names an
  // elementary stream.
  for (const char* message : page.messages) {
    // A slot the entry does not fill is null and is passed over here, because shown_format takes a
    // string_view, which cannot be made from null.
    if (message == nullptr) continue;
    // The text is a copy and not a view, since the loop below inserts the indent into it. Its
    // final newline is gone already, so a newline still found in it separates two lines of one
    // message.
    std::string shown = shown_format(message);
    // Indents the second and later lines of a message like its first. In the one of stream.muxing
    // the newline before "This indicates" is found, and the text after it moves two columns to the
    // right. The search goes on at at + 3, just behind the newline and the two blanks put in its
    // place; starting at at again would find the same newline for ever.
    for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 3)) {
      // The replacement begins with the newline it replaces, so no line is lost and the text grows
      // by two characters. Positions found before the call are out of date after it, which is why
      // the next one is searched for anew.
      shown.replace(at, 1, "\n  ");
    }
    // The blanks in front are the indent of the first line, which the loop above does not give.
    // Messages are left at their full length, even past page_width, since wrapping would add line
    // breaks that the reported text does not have.
    out.append("  " + shown + "\n");
  }
  // people_message is the wording for output that states the place elsewhere. In ogg.hole it
  // leaves out the approximate offset that the first message carries, so the two texts have to be
  // shown apart.
  if (page.people_message != nullptr) {
    // The remark can follow on the same line because shown_format removed the newline at the end.
    // Later lines of the text get no indent here, unlike those in the loop above, so this wording
    // should be a single line to stand aligned.
    out.append("  " + shown_format(page.people_message) + "  (gcc and sarif)\n");
  }
  // The wording korrin-check uses when it raises the code itself, as opposed to the one taken from
  // korrin's report. file.out_of_memory has both, so its page lists two texts although messages
  // holds one.
  if (page.check_message != nullptr) {
    // Written in the same way as the line for gcc and sarif, with the remark naming the program. A
    // page with both special wordings would list the one for gcc and sarif first.
    out.append("  " + shown_format(page.check_message) + "  (korrin-check)\n");
  }
  // The text ends in exactly one newline and has no empty line after it, so a caller that prints
  // several pages in a row has to put its own separator between them.
  return out;
}

// Gives the same parts in the same order as code_page_text, as Markdown paragraphs. Lines are not
// wrapped, since Markdown joins and breaks them itself; an empty line after each part keeps the
// parts from running together. Text from the tables is escaped, while the markup written here is
// not, so the two must not be joined before escaping.
std::string code_page_markdown(const code_info& code, const code_page& page) {
  std::string out;
  // The escaping is applied to the name inside the two pairs of asterisks; applied to the whole it
  // would turn the bold marks into plain asterisks. heading goes in as it is, so words added to it
  // should hold no Markdown characters.
  out.append("**" + markdown_escaped(code.name) + "** (" + heading(code) +
             "): " + markdown_escaped(code.meaning) + "\n\n");
  // rule_of chooses the source of the rule before the escaping, so a rule from the page and one
  // put together from the code's entry are treated alike.
  out.append("**Rule:** " + markdown_escaped(rule_of(code, page)) + "\n\n");
  // These texts do hold markup characters: the error name OV_EBADHEADER in vorbis.setup.invalid
  // has an underscore, which comes out as OV\_EBADHEADER and is shown with the plain underscore.
  out.append("**Players and libraries:** " + markdown_escaped(page.players) + "\n\n");
  // Unlike in the text form there is no label length to allow for, so the label is written
  // straight into the paragraph and the whole text follows on one source line.
  out.append("**Usual causes:** " + markdown_escaped(page.causes) + "\n\n");
  // The opening words and the note are escaped together. None of the openings contains a markup
  // character, so this changes the note alone.
  out.append("**korrin-fix:** " + markdown_escaped(repair_line(page)) + "\n\n");
  // The empty line after this heading is required: an indented code block cannot begin directly
  // below a paragraph, and without it the message would be read as more of the heading's text. The
  // heading does not depend on the number of messages, so there is no count here as in the text
  // form.
  out.append("**Message:**\n\n");
  // Two messages follow each other without an empty line and so share one code block. For
  // flac.comment.utf8 that is the line for a comment's value and, below it, the one for the vendor
  // string.
  for (const char* message : page.messages) {
    // The message is made readable first and then indented line by line. It is not escaped: within
    // a code block <n> is shown as written, and a backslash before it would appear on the page.
    if (message != nullptr) append_code_block(&out, shown_format(message));
  }
  // The special wordings get a paragraph of their own here, where the text form puts a remark
  // after the message. Inside a code block such a remark would look like part of the message.
  if (page.people_message != nullptr) {
    // The first newline makes an empty line that separates this paragraph from the code block
    // above; the two at the end make the one that the next block needs before it.
    out.append("\nIn gcc and sarif:\n\n");
    // append_code_block indents each line by itself, so a wording of several lines would stand
    // aligned here, which the text form does not provide for.
    append_code_block(&out, shown_format(page.people_message));
  }
  // Tested on its own and not as an alternative to people_message: a page may have neither, one or
  // both, and the order is the same as in code_page_text.
  if (page.check_message != nullptr) {
    // Needed even when the wording resembles the one above, since without this line the two blocks
    // would be separated by nothing that tells which program says which.
    out.append("\nFrom korrin-check's own checks:\n\n");
    // When this is present it is the last thing written, and the output then ends with the newline
    // of the block's last line.
    append_code_block(&out, shown_format(page.check_message));
  }
  // Ends in a code line and one newline. Before another page is appended a caller has to add an
  // empty line, so that the next name starts a new paragraph clearly apart from the block.
  return out;
}

}  // namespace korrin
