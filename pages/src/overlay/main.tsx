import React from "react";
import ReactDOM from "react-dom/client";
import Overlay from "./Overlay";
import "./overlay.css";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <Overlay />
  </React.StrictMode>,
);
