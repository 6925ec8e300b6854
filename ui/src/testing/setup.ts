// Shared set-up of the unit tests: React's act environment, DOM clean-up and the transport reset.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { setTransport } from "../ipc/transport";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  cleanup();
  setTransport(undefined);
  document.documentElement.removeAttribute("data-theme");
  document.body.className = "";
});
