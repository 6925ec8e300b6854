// Shows which window the page runs in, through the shell's bridge.
const bridge = window.__KIVO__;
const label = document.getElementById("label");
if (label) label.textContent = bridge ? `Window: ${bridge.label}` : "No shell bridge";
if (bridge && bridge.label !== "main") document.body.classList.add("transparent");
