import LanguageSync from "./components/LanguageSync";
import MainPage from "./views/MainPage";

export default function App() {
  return (
    <LanguageSync>
      <MainPage />
    </LanguageSync>
  );
}
