import React from "react";
import ReactDOM from "react-dom/client";
import "../i18n";
import LanguageSync from "../components/LanguageSync";
import OverlayPage from "./OverlayPage";
import "./overlay.css";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <LanguageSync>
      <OverlayPage />
    </LanguageSync>
  </React.StrictMode>,
);
