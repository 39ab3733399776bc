// The end-of-run lines for a box or chip that failed an exchange.
#pragma once

// The end-of-run lines for the exchange faults, with their exit-status values.
void ReportExchangeFaults();
