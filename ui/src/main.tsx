import { createRoot } from "react-dom/client";
import "./styles/index.css";
import App from "./App";
import { wireStores } from "./stores/wiring";

wireStores();

createRoot(document.getElementById("root")!).render(<App />);
