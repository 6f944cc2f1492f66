import App from './App';
import { startPage } from './startPage';

startPage(<App />);
