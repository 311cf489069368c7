// Whether reports may be sent. The user silences every report that the install does not need
// with DO_NOT_TRACK (settings::DoNotTrack): analytics and funnel records, GA4 hits, alert reports
// and the log upload then send nothing, and galog.json is not written. The download-info query
// is needed to install and is not a report.
#pragma once

// True when reports are silenced. The first call of the process that finds them silenced writes
// the log line " DO_NOT_TRACK is set; no reports are sent".
bool ReportsSilenced();
