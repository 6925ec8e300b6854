import "./styles/index.css";
import { startPage } from "./entry";

startPage();
