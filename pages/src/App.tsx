import { useTranslation } from "react-i18next";
import logo from "./assets/logo.png";

export default function App() {
  const { t } = useTranslation();
  return (
    <main className="flex h-screen flex-col items-center justify-center gap-3 bg-white">
      <img src={logo} alt="" className="h-16 w-16" />
      <h1 className="text-xl font-semibold text-slate-800">{t("app.title")}</h1>
    </main>
  );
}
