// The test page's module script: it records that it ran and in which window.
window.pageModule = { ran: true, label: window.__KIVO__ ? window.__KIVO__.label : null };
