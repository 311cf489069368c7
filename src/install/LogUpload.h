// Packing the run's log into a ZIP archive and uploading it to the log-upload service. The main
// window's close handling calls PackageAndUploadLogs when the configuration service asked for
// diagnostics (Downloader_config 2); nothing of it is shown to the user.
//
// Files, all in the working folder: the temporary folder (platform::TempPath) followed by the
// stem of the download URL (PackageStemOfUrl: the text after its last "/" up to the first "."
// after it) and "/", made safe by StemWorkFolder. A URL without a stem gives the private
// per-user folder (never the shared temporary folder itself, never the current folder).
//   <log name>                  the log, looked up here
//   <log name>_copy.log         its copy (with the log's last-write time), replacing an older one
//   <YYYYMMDDhhmmssmmm>.zip     the archive, named by the local time when packaging starts
//
// The archive is a standard ZIP file: entries deflated at level 8, or stored when their name ends
// in an extension of an already compressed format (IsStoredArchiveEntry); names in UTF-8 with "/"
// as the separator (a "\" of a file name becomes "_", since ZIP readers take it for a separator);
// each entry carries its source's last-write time. Entries in order: the copy under the log
// name, then the extra file under its own file name when one is given and can be read. A source
// that cannot be read is left out; an archive without entries is still written (an empty ZIP
// file) and uploaded.
//
// Upload (CLibcurlTool::UploadProductLog): the archive's path; the upload name (the log name up
// to its last "_", then "_", the archive's time stamp and ".zip"; empty, so the upload makes one
// of its own, when the log name has no "_"); settings::LogUploadProductId(); the file version of
// the running executable (platform::FileVersionText); the catalogue, "default" when empty. The
// archive and the copy are deleted after a successful upload only; after a failed one both stay,
// and a later packaging adds a new archive beside them.
#pragma once

#include <string>
#include <string_view>

// Whether an archive entry of this name is stored rather than deflated: names ending, in any
// case, in ".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz" or ".tgz".
bool IsStoredArchiveEntry(std::string_view name);

// Packs and uploads as described above. logName: the log file's name and extension (no folder);
// catalogue: the close reason ("close01" ... "close07"); extraFile: full path of one more file to
// include, "" for none; downloadUrl: the configured download URL, which names the working folder.
// Returns 0 when the archive was written, whatever the upload gave; -1 when it could not be (also
// when no safe working folder could be made), and then nothing is uploaded; -1 without writing or
// sending anything when reports are silenced (DO_NOT_TRACK, telemetry/ReportPolicy.h). Runs on the
// caller's thread for as long as the upload takes.
int PackageAndUploadLogs(const std::string& logName, const std::string& catalogue,
                         const std::string& extraFile, const std::string& downloadUrl);
