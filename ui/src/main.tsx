import "./styles/index.css";
import { startPage } from "./entry";

startPage().catch((error: unknown) => console.error("[ui] the page could not start:", error));
