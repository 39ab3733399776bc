// The end-of-run lines for a box or chip that failed an exchange.
#pragma once

// The summary lines on the console with their exit-status values, then, on
// stderr, what the first unexpected reply of the run means.
void ReportExchangeFaults();
